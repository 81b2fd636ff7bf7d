#pragma once

#include "Guid.h"
#include "HResult.h"
#include "MachineAddress.h"
#include "Message.h"
#include "Variant.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QIODevice;

namespace rpc {

// One client connection to a server: one session there. Calls are synchronous: the
// request is written, then only this connection is waited on (nothing else is
// dispatched) until the answer with the same id arrives. While idle, the event loop
// sends keepalive pings. Owned through shared_ptr by the proxies that use it.
class Channel : public QObject
{
    Q_OBJECT

public:
    // S_OK, or RPC_S_SERVER_UNAVAILABLE when nothing answers on the socket.
    static ole::HRESULT connectLocal(const QString& socketPath, std::chrono::milliseconds deadline,
                                     std::shared_ptr<Channel>& out);
    // TLS-PSK over TCP. RPC_S_SERVER_UNAVAILABLE when the machine does not answer within
    // the deadline, E_ACCESSDENIED when the handshake fails (a wrong key).
    static ole::HRESULT connectRemote(const MachineAddress& address, const QByteArray& key,
                                      std::chrono::milliseconds deadline, std::shared_ptr<Channel>& out);

    ~Channel() override;

    struct Result
    {
        ole::HRESULT hr = ole::S_OK;
        std::uint64_t obj = 0;            // a new object id (create, QueryInterface)
        ole::Variant ret;
        std::optional<ErrorFields> err;   // the callee's error information
    };

    // Asks the server for a new object of the class, as interface iid. A server that
    // is gone, or silent for connectDeadline(), gives RPC_S_SERVER_UNAVAILABLE.
    Result create(const ole::GUID& clsid, const ole::GUID& iid);
    // Calls slot `opnum` of interface iid on the object. A connection lost meanwhile,
    // or silent past the call deadline, gives RPC_S_CALL_FAILED and closes the channel.
    // An argument the wire cannot carry gives DISP_E_BADVARTYPE, arguments beyond the
    // frame limit E_OUTOFMEMORY, both before anything is sent.
    Result call(std::uint64_t obj, const ole::GUID& iid, int opnum, const std::vector<ole::Variant>& args);
    // Drops the server's reference for the object id (no answer is awaited).
    void release(std::uint64_t obj);

    bool isOpen() const;
    void close();

private:
    explicit Channel(QIODevice* socket);
    bool send(const Message& message);
    bool sendFrame(const QByteArray& frame);
    Result await(std::uint64_t id, ole::HRESULT lostCode, std::chrono::milliseconds silenceLimit);
    // The clocks of one wait for an answer.
    struct Wait;
    // What a frame read while waiting means: the answer, something else, or the link
    // lost (a broken frame, or a pong that cannot be sent).
    enum class Taken { Answer, Other, Lost };
    Taken takeFrame(const QCborValue& item, std::uint64_t id, Result& result);
    // Pings the server when due and keeps this thread's other channels alive; false
    // when the link is lost.
    bool keepWaiting(Wait& wait);
    // Waits for the next bytes, awake at first, then asleep until something is due.
    void waitForBytes(Wait& wait);
    bool socketConnected() const;
    void readWhileIdle();
    void ping();

    std::unique_ptr<QIODevice> socket_;
    QTimer keepalive_;
    std::uint64_t nextId_ = 1;
    bool inCall_ = false;
};

} // namespace rpc
