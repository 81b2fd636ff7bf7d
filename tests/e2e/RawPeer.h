#pragma once

#include "CalcServer.h"

#include <QByteArray>
#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QIODevice>
#include <QString>

#include <memory>

// One connection to a FernolServ that speaks bytes, not calls: over the class's local
// socket, or TLS-PSK on loopback with the sandbox's access key, configured as clients
// are. Lets a test send anything and see what comes back.
class RawPeer {
public:
    // Null when the connection or handshake failed; the reason is in `error`.
    static std::unique_ptr<RawPeer> open(Transport transport, const CalcServer& server, QString* error);
    ~RawPeer();

    void send(const QByteArray& bytes);
    void close();

    enum class Next { Frame, Closed, Silent, Broken };
    // The next whole frame, or Closed when the server ended the connection first, or
    // Silent when neither happened before the deadline; Broken for bytes that are no frame.
    Next next(QCborValue& item, int deadlineMs = 5000);
    bool connected() const;
    // Stops taking bytes from the system (a peer that does not read), or starts again.
    void setReading(bool reading);
    // Whether bytes have come that nobody has read, within the deadline; reads nothing.
    bool waitForArrival(int deadlineMs);

private:
    explicit RawPeer(std::unique_ptr<QIODevice> device);
    std::unique_ptr<QIODevice> device_;
};

// Length prefix (little-endian) followed by `body`, however long or wrong it is.
QByteArray frameOf(const QByteArray& body);

// Well-formed frames: a map; the creation of a calculator, object 1 of the peer's
// session; a call on that object.
QByteArray frameOfMap(const QCborMap& map);
QByteArray createCalculator();
QByteArray callOwnObject(qint64 id, int opnum, const QCborArray& args = {});
QByteArray pingFrame();

// "pong", or "reply ID" for a successful reply, "failure HR" for a failed one, or
// "closed", "silence" or "broken"; `reply` gets the frame.
QString nextOn(RawPeer& peer, int deadlineMs, QCborMap* reply = nullptr);
// A reply's value: [vt, value].
QCborValue valueOf(const QCborMap& reply);
