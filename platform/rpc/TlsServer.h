#pragma once

#include <QByteArray>
#include <QSet>
#include <QTcpServer>
#include <QTimer>

#include "PeerSource.h"

#include <chrono>

#include <deque>
#include <functional>
#include <memory>

class QIODevice;
class QSocketNotifier;
class QSslSocket;

namespace rpc {

// Accepts TCP connections and runs the TLS-PSK handshake on each; only a connection
// whose handshake has completed is handed on. Until then nothing it sends is read.
// Two shares of `share` connections each: those whose peer has sent nothing yet, and
// handshakes under way. When one is full, a newcomer to it takes the place of a
// connection of the source holding the most of it (see sourceGivingWay): its oldest
// connection that has not sent anything the server answered. So a flood of connections
// from one address cannot keep a peer elsewhere from its handshake, and connections
// that never send anything never push out one that began its handshake. A peer that
// does not begin its handshake, or does not finish it, within handshakeDeadline() is dropped.
class TlsServer : public QTcpServer
{
    Q_OBJECT

public:
    using Handler = std::function<void(std::unique_ptr<QIODevice>)>;
    TlsServer(QByteArray key, int share, Handler onEncrypted, QObject* parent = nullptr);
    ~TlsServer() override;

    // Connections accepted whose handshake has not ended yet.
    int handshakesInProgress() const { return int(handshaking_.size() + waiting_.size()); }
    // Called with each accepted connection's descriptor as its handshake begins (its
    // peer's first bytes have come).
    void setOnHandshake(std::function<void(qintptr)> onHandshake) { onHandshake_ = std::move(onHandshake); }
    // Takes what the peer of the handshake on `descriptor` sent and sends the answer, as
    // the event loop would: for a caller that polls the sockets while the loop does not
    // run. False when no handshake of ours is on that descriptor.
    bool continueHandshake(qintptr descriptor);
    // Takes accepting over from QTcpServer once it listens: a share's worth of
    // connections at most per turn of the event loop, and while more wait, a rest of
    // RestPerAccepting times as long as that batch took before the next, so that a flood
    // that reconnects at once takes at most a quarter of the loop's time; the rest wait
    // in the system's queue.
    void startAccepting();
    // Accepts up to a share's worth of connections waiting, unless paused or resting:
    // for a caller that polls the socket itself while the event loop does not run.
    void acceptWaiting();
    // Ends the pause after a failed accept.
    void resume();
    // Readable when the peer of a connection accepted has sent its first bytes; then
    // promoteSpoken() begins the handshakes of all such, as the event loop would.
    int waitingDescriptor() const { return waitingPoll_; }
    void promoteSpoken();

signals:
    // An accept failed with this errno; accepting is paused until resume().
    void acceptFailed(int error);

private:
    // A failed handshake's alert is sent before the socket goes.
    void drop(QSslSocket* socket, bool failed = false);
    bool forget(QSslSocket* socket);
    using Clock = std::chrono::steady_clock;
    struct Waiting {
        qintptr descriptor;
        bool watched; // not until the batch of accepts it came in is taken
        Clock::time_point since;
        PeerSource source;
    };

    struct Handshake {
        QSslSocket* socket;
        PeerSource source;
    };

    static constexpr int RestPerAccepting = 3;
    static bool hasSpoken(qintptr descriptor);
    bool resting() const;
    void rest(Clock::duration accepting);
    void listenWhenDue();
    void admit(qintptr descriptor);
    void takeAccepted(const std::vector<qintptr>& accepted);
    bool makeWaitingRoom(const PeerSource& newcomer);
    bool makeHandshakeRoom(const PeerSource& newcomer);
    void watchWaiting(Waiting& waiting);
    std::deque<Waiting>::iterator findWaiting(qintptr descriptor);
    void closeWaiting(std::deque<Waiting>::iterator waiting);
    void expireWaiting();
    void promoteAt(std::deque<Waiting>::iterator waiting);
    void startHandshake(qintptr descriptor, const PeerSource& source);

    QByteArray key_;
    int share_;
    Handler onEncrypted_;
    std::function<void(qintptr)> onHandshake_;
    std::deque<Handshake> handshaking_; // oldest first
    QSet<QSslSocket*> answered_;
    std::deque<Waiting> waiting_; // silent so far, oldest first
    int waitingPoll_ = -1; // an epoll of waiting_, for their first bytes
    QTimer sweep_;
    QSocketNotifier* listening_ = nullptr;
    bool paused_ = false; // an accept failed: until resume()
    Clock::time_point restUntil_;
    QTimer restEnds_;
};

} // namespace rpc
