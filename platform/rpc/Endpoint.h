#pragma once

#include "Guid.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

class QIODevice;

namespace rpc {

class LocalListener;
class ServerLock;
class Session;
class TlsServer;
struct ListenSocket;

// The server side of the wire: accepts connections and runs one Session per connection,
// serving the classes registered with registerClassObject. Everything runs on the
// thread's event loop, so calls run wherever the program dispatches events.
// It holds at most maxSessions() connections: a share of them for TCP connections
// whose peer has sent nothing yet, as much for TLS handshakes under way (when one is
// full, a newcomer pushes out the oldest of the address holding most of it), and of the
// rest a half each for local sessions and keyed TLS sessions. A peer of ours beyond its share is told
// that the server is busy (RPC_S_SERVER_TOO_BUSY) and closed. Each session holds one
// unsent reply at most; past a budget for all of them together (4 frames, 256 MiB) the
// session holding most is closed. An accept that fails (no descriptors left) never costs a listening
// socket: accepting pauses and is tried again shortly. Both are said on stderr, at most
// once a minute.
class Endpoint : public QObject
{
    Q_OBJECT

public:
    explicit Endpoint(QObject* parent = nullptr);
    // Ends every session, releasing the references they hold.
    ~Endpoint() override;

    enum class LocalStart { Listening, AlreadyRunning };

    // Listens on the class's socket in runtimeDirectory(), holding the lock beside it.
    // AlreadyRunning when another server of the class holds the lock; a stale socket of
    // a dead server is replaced. Local peers of another user are refused. Throws ERpcError.
    LocalStart listenLocal(const ole::GUID& clsid);

    // Listens for TLS-PSK on "HOST:PORT", HOST an IP address (0.0.0.0 or [::] for all)
    // or localhost, port 0 picking a free one (see tcpPort), with the key from
    // keyFilePath(keyFileOption). Throws ERpcError with a one-line reason when there is no
    // usable key or the address cannot be listened on; nothing is opened then.
    void listenTcp(const QString& hostPort, const QString& keyFileOption = {});

    // Serve on listening sockets handed over at start (takeListenSockets), which are
    // never unlinked, replaced or listened on anew. A Unix one serves as the class's
    // local socket, holding the lock beside the class's socket when it is free (a
    // handed socket's waiting clients are served even when it is not). A TCP one serves
    // TLS-PSK as listenTcp does, with the same key rules. Throw ERpcError.
    void serveLocal(const ListenSocket& socket, const ole::GUID& clsid);
    void serveTcp(const ListenSocket& socket, const QString& keyFileOption = {});

    // For the middle of work that no change may reach: each session with input serves
    // what only reads or commutes with that work and holds the rest
    // (Session::serveReading); new connections are
    // accepted and their handshakes go on, within the session limit, and are served the
    // same way. One look at every socket, at a cost that does not grow with the
    // connections held. Returns whether something waits for the event loop: a held
    // request.
    bool serveReading();

    QString localSocketPath() const;
    quint16 tcpPort() const;
    int sessionCount() const;
    // FERNOL_MAX_SESSIONS if set, else 512 or what the descriptor limit leaves after a
    // reserve for the program itself, whichever is lower.
    int maxSessions() const { return maxSessions_; }
    // The shares of maxSessions(): TCP connections silent so far and TLS handshakes
    // under way (maxHandshakes() each), and each of local and TLS sessions.
    int maxHandshakes() const { return maxHandshakes_; }
    int sessionShare() const { return sessionShare_; }

signals:
    void sessionEnded();

private:
    void startSession(std::unique_ptr<QIODevice> socket);
    void installLocal(std::unique_ptr<LocalListener> listener);
    std::unique_ptr<TlsServer> makeTlsServer(const QString& keyFileOption);
    void installTcp(std::unique_ptr<TlsServer> server);
    enum class SessionKind { Local, Tls };
    void acceptLocal(int descriptor);
    void acceptKeyed(std::unique_ptr<QIODevice> socket);
    void acceptWaiting(int listenerDescriptor);
    int sessionsOf(SessionKind kind) const;
    bool hasRoom(SessionKind kind);
    void refuseForLoad(std::unique_ptr<QIODevice> socket, SessionKind kind);
    // An accept failed with this errno.
    void acceptPaused(int error);
    void resumeAccepting();
    void sessionFinished(Session* session);
    // Past the budget for unsent output, the session holding most goes first.
    void keepOutputBudget();
    void watch(qintptr descriptor);
    void unwatch(qintptr descriptor);

    LocalListener* local_ = nullptr;
    TlsServer* tcp_ = nullptr;
    std::unique_ptr<ServerLock> lock_;
    std::vector<Session*> sessions_;
    QSet<QObject*> busy_;
    int maxSessions_;
    int maxHandshakes_;
    int sessionShare_;
    qint64 outputBudget_;
    int watched_; // epoll of every socket: sessions, listeners, handshakes
    QTimer resume_;
    QElapsedTimer fullSaid_;
    QElapsedTimer pausedSaid_;
    QElapsedTimer budgetSaid_;
};

} // namespace rpc
