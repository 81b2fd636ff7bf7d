#pragma once

#include <QByteArray>
#include <QSet>
#include <QTcpServer>
#include <QTimer>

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
// At most `maxHandshakes` run at once: a connection beyond drops the oldest that has
// not begun its handshake (sent nothing the server answered), else the oldest, so peers
// without the key cannot hold the door shut. A peer that does not finish its handshake
// within handshakeDeadline() is dropped.
class TlsServer : public QTcpServer
{
    Q_OBJECT

public:
    using Handler = std::function<void(std::unique_ptr<QIODevice>)>;
    TlsServer(QByteArray key, int maxHandshakes, Handler onEncrypted, QObject* parent = nullptr);
    ~TlsServer() override;

    // Connections accepted whose handshake has not ended yet.
    int handshakesInProgress() const { return int(handshaking_.size() + waiting_.size()); }
    // Called with each accepted connection's descriptor as its handshake begins.
    void setOnHandshake(std::function<void(qintptr)> onHandshake) { onHandshake_ = std::move(onHandshake); }
    // Takes what the peer of the handshake on `descriptor` sent and sends the answer, as
    // the event loop would: for a caller that polls the sockets while the loop does not
    // run. False when no handshake of ours is on that descriptor.
    bool continueHandshake(qintptr descriptor);
    // Begins the handshakes of the connections accepted since the last call; the event
    // loop does so on its own, a caller that polls the sockets calls it.
    void takeAccepted();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    // A failed handshake's alert is sent before the socket goes.
    void drop(QSslSocket* socket, bool failed = false);
    bool forget(QSslSocket* socket);
    using Clock = std::chrono::steady_clock;
    struct Waiting {
        qintptr descriptor;
        QSocketNotifier* notifier;
        Clock::time_point since;
    };

    QSslSocket* oldestToDrop() const;
    static bool hasSpoken(qintptr descriptor);
    void admit(qintptr descriptor);
    std::deque<Waiting>::iterator findWaiting(qintptr descriptor);
    void closeWaiting(std::deque<Waiting>::iterator waiting);
    void expireWaiting();
    bool promote(qintptr descriptor);
    std::deque<Waiting>::iterator promoteAt(std::deque<Waiting>::iterator waiting);
    void startHandshake(qintptr descriptor);

    QByteArray key_;
    int maxHandshakes_;
    Handler onEncrypted_;
    std::function<void(qintptr)> onHandshake_;
    std::deque<QSslSocket*> handshaking_; // oldest first
    QSet<QSslSocket*> answered_;
    std::deque<qintptr> accepted_;
    std::deque<Waiting> waiting_; // silent so far, oldest first
    QTimer sweep_;
    bool takePosted_ = false;
};

} // namespace rpc
