#pragma once

#include "Guid.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QLocalServer;

namespace rpc {

class ServerLock;
class Session;
class TlsServer;

// The server side of the wire: accepts connections and runs one Session per connection,
// serving the classes registered with registerClassObject. Everything runs on the
// thread's event loop, so calls run wherever the program dispatches events.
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

    QString localSocketPath() const;
    quint16 tcpPort() const;
    int sessionCount() const;

signals:
    void sessionEnded();

private:
    friend class TlsServer;
    void startSession(std::unique_ptr<class QIODevice> socket);
    void acceptLocal();
    void sessionFinished(Session* session);

    QLocalServer* local_ = nullptr;
    TlsServer* tcp_ = nullptr;
    std::unique_ptr<ServerLock> lock_;
    std::vector<Session*> sessions_;
};

} // namespace rpc
