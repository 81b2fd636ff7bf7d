#pragma once

#include <QByteArray>
#include <QCborValue>
#include <QIODevice>
#include <QString>

#include <memory>

// One connection that speaks bytes, not calls: over a local socket, or TLS-PSK with an
// access key, configured as clients are. Lets a test send anything and see what comes
// back.
class RawPeer {
public:
    RawPeer() = default;
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    // False when the connection or handshake failed, with the reason in `error`.
    bool openLocal(const QString& socketPath, QString* error = nullptr);
    bool openTls(const QString& host, quint16 port, const QByteArray& key, QString* error = nullptr);

    // Writes the bytes and waits until they are gone, or the peer has closed.
    void send(const QByteArray& bytes);
    void close();

    enum class Next { Frame, Closed, Silent, Broken };
    // The next whole frame, or Closed when the server ended the connection first, or
    // Silent when neither happened before the deadline; Broken for bytes that are no frame.
    Next next(QCborValue& item, int deadlineMs = 5000);
    // The next whole frame, or undefined when there is none (see next).
    QCborValue nextFrame(int deadlineMs = 5000);
    // Reads and drops what comes until the server ends the connection; false when it
    // is still open at the deadline.
    bool waitClosed(int deadlineMs = 5000);
    // Reads what came and tells whether the connection has ended, without waiting: for
    // a caller that pumps events meanwhile.
    bool closed();
    bool connected() const;
    // Stops taking bytes from the system (a peer that does not read), or starts again.
    void setReading(bool reading);
    // Whether bytes have come that nobody has read, within the deadline; reads nothing.
    bool waitForArrival(int deadlineMs);

private:
    std::unique_ptr<QIODevice> device_;
};

// Length prefix (little-endian) followed by `body`, however long or wrong it is.
QByteArray frameOf(const QByteArray& body);
