#pragma once

#include "ComPtr.h"
#include "Frame.h"
#include "Guid.h"
#include "Message.h"
#include "Unknown.h"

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

// Output a session may have waiting to be sent. A peer that sends requests but does not
// read the replies has its connection ended past this, instead of the server buffering
// for it without end; a peer that reads never gets near it (one reply is at most a frame).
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

signals:
    // Once, after the session has ended and no handler of it is running.
    void finished(rpc::Session* session);

private:
    struct Entry
    {
        ole::ComPtr<ole::IUnknown> object; // the pointer QueryInterface gave for iid
        ole::GUID iid;
        ole::IUnknown* identity; // what QueryInterface(IUnknown) gives, for the holder count
    };

    void scheduleRead();
    void readPending();
    // A request held while only reads were served; empty for the end of the connection.
    using Held = std::optional<Message>;
    // What serveReading may serve at once: nothing, what only reads (or changes nothing),
    // or a change that commutes with the work in flight.
    enum class AtOnce { No, Reading, Change };
    AtOnce servesAtOnce(const Message& message) const;
    void hold(Held message);
    void serveHeld();
    bool serveOne(const Held& message);
    // The peer closed, the protocol broke or the peer reads nothing: the end, or its
    // place behind what is held while only reads are served.
    void endWhenAllowed();
    void peerClosed();
    bool serve(const Message& message);
    Reply create(const CreateRequest& request);
    bool call(const CallRequest& request, Reply& reply);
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
    bool sending_ = false;
    bool ended_ = false;
    bool finishedSent_ = false;
};

} // namespace rpc
