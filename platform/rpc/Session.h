#pragma once

#include "ComPtr.h"
#include "Frame.h"
#include "Guid.h"
#include "Message.h"
#include "Unknown.h"
#include "VariantCodec.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QIODevice;

namespace rpc {

// Output a session may have waiting to be sent. A session whose last reply is still
// unsent reads no further requests until it is (back-pressure), so it holds one reply,
// at most a frame; this only bounds what handlers that pump events may add.
inline constexpr qint64 MaxUnsentBytes = 2 * qint64(MaxFrameBytes);

// One connection on the server side. Object ids are handed out per session, each holding
// one counted reference, and mean nothing in another session. When the connection ends
// (closed, broken input, or silent for three keepalive periods) every reference goes.
// Handlers may pump events (a modal box, a long job): frames that arrive meanwhile are
// served nested, and a session that ends meanwhile is torn down once the outermost
// handler has returned. In the middle of work that no change may reach, serveReading
// answers what only reads and holds the rest for the next dispatch of events.
class Session : public QObject
{
    Q_OBJECT

public:
    explicit Session(std::unique_ptr<QIODevice> socket, QObject* parent = nullptr);
    ~Session() override;

    void end();
    std::size_t objectCount() const { return objects_.size(); }

    // Reads what has come on the connection and serves only what reads or commutes with
    // the work in flight: pings, and, while no earlier request of this session waits,
    // calls that only read (isReadingCall) and changes the program's commuting rule lets
    // pass (commutesWithWorkInFlight). Everything else, and every later request but
    // pings, is held in order and served when the event loop next dispatches, as if it
    // had just come; the end of the connection too. Dispatches no event. Returns
    // whether something is held.
    bool serveReading();
    bool holding() const { return !held_.empty(); }
    // Bytes the socket has already taken from the system and nobody has read yet: the
    // system reports that socket ready no more.
    bool hasBufferedInput() const;
    // The connection's socket, for a poll; -1 once it is closed.
    qintptr descriptor() const;
    // Over the local socket, not TLS.
    bool isLocal() const;
    // Output waiting to be sent, TLS's own buffer included.
    qint64 unsentBytes() const;
    // Ends the session (after what is held, while only reads are served): its output
    // took more than the server's budget.
    void endForOutput() { endWhenAllowed(); }

signals:
    // Once, after the session has ended and no handler of it is running.
    void finished(rpc::Session* session);
    // A reply stays unsent: the peer does not read as fast as it asks.
    void outputWaiting(rpc::Session* session);

private:
    struct Entry
    {
        ole::ComPtr<ole::IUnknown> object; // the pointer QueryInterface gave for iid
        ole::GUID iid;
        ole::IUnknown* identity; // what QueryInterface(IUnknown) gives, for the holder count
    };

    // A call's interface and arguments, decoded once: to tell whether it may be served
    // at once, and to serve it.
    struct CallArguments
    {
        std::optional<ole::GUID> iid; // none: the peer broke the protocol
        std::vector<ole::Variant> args;
        DecodedVariant::Status status = DecodedVariant::Ok; // the worst of the arguments
    };
    // A request as read, a call's arguments decoded.
    struct Request
    {
        Message message;
        CallArguments call; // of a CallRequest only
    };
    // A request read (or held while only reads were served); empty for broken input or
    // the end of the connection.
    using Held = std::optional<Request>;
    static Held readRequest(std::optional<Message> message);

    void scheduleRead();
    void outputProgressed();
    void readPending();
    // What serveReading may serve at once: nothing, what only reads (or changes nothing),
    // or a change that commutes with the work in flight.
    enum class AtOnce { No, Reading, Change };
    AtOnce servesAtOnce(const Request& request) const;
    AtOnce callServesAtOnce(const CallRequest& request, const CallArguments& call) const;
    void hold(Held request);
    void serveHeld();
    bool serveOne(Held& request);
    // The peer closed, the protocol broke or the peer reads nothing: the end, or its
    // place behind what is held while only reads are served.
    void endWhenAllowed();
    void peerClosed();
    bool serve(Request& request);
    Reply create(const CreateRequest& request);
    bool call(const CallRequest& request, CallArguments& call, Reply& reply);
    // Serves one slot of the object; whether `ret` is the reply's value.
    bool serveSlot(const ole::ComPtr<ole::IUnknown>& object, const ole::GUID& iid, int opnum,
                   std::vector<ole::Variant>& args, ole::Variant& ret, Reply& reply);
    ole::HRESULT queryInterfaceSlot(ole::IUnknown& object, const std::vector<ole::Variant>& args,
                                    std::uint64_t& obj);
    // QueryInterface for iid, the pointer it gives kept as a new object id of this
    // session; E_NOINTERFACE for a success without a pointer.
    ole::HRESULT queryAndKeep(ole::IUnknown& object, const ole::GUID& iid, std::uint64_t& obj);
    void release(std::uint64_t obj);
    std::uint64_t keep(ole::ComPtr<ole::IUnknown> object, const ole::GUID& iid);
    void send(const Message& message);
    void checkKeepalive();
    // Drops every object of the session; after a connection's end, the objects no
    // session holds any more are told to the orphan handler.
    void endSession(bool tellOrphans);
    void finishIfIdle();

    std::unique_ptr<QIODevice> socket_;
    std::map<std::uint64_t, Entry> objects_;
    std::uint64_t nextObj_ = 1;
    QTimer keepalive_;
    QElapsedTimer lastTraffic_;
    std::deque<Held> held_;
    int depth_ = 0;
    bool readingOnly_ = false;
    bool changedAtOnce_ = false; // by serveReading, since its last event
    bool readPosted_ = false;
    bool draining_ = false; // no reading until the last reply is out
    bool sending_ = false;
    bool ended_ = false;
    bool finishedSent_ = false;
};

} // namespace rpc
