#include "Endpoint.h"

#include "KeyFile.h"
#include "MachineAddress.h"
#include "RpcError.h"
#include "RuntimeDirectory.h"
#include "ServerLock.h"
#include "Session.h"
#include "TlsServer.h"
#include "TlsSettings.h"

#include <QHostAddress>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace rpc {

Endpoint::Endpoint(QObject* parent) : QObject(parent) {}

Endpoint::~Endpoint()
{
    const std::vector<Session*> sessions = std::move(sessions_);
    sessions_.clear();
    for (Session* session : sessions) {
        disconnect(session, nullptr, this, nullptr);
        delete session;
    }
    delete local_;
    delete tcp_;
}

Endpoint::LocalStart Endpoint::listenLocal(const ole::GUID& clsid)
{
    const QString path = rpc::localSocketPath(clsid);
    lock_ = ServerLock::tryAcquire(rpc::serverLockPath(clsid));
    if (!lock_)
        return LocalStart::AlreadyRunning;
    // The lock is ours, so a socket file left here belongs to a server that died.
    QLocalServer::removeServer(path);
    auto server = std::make_unique<QLocalServer>(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        lock_.reset();
        throw ERpcError(QStringLiteral("Cannot listen on %1: %2").arg(path, server->errorString()).toStdString());
    }
    local_ = server.release();
    connect(local_, &QLocalServer::newConnection, this, &Endpoint::acceptLocal);
    return LocalStart::Listening;
}

void Endpoint::acceptLocal()
{
    while (QLocalSocket* socket = local_->nextPendingConnection()) {
        socket->setParent(nullptr);
        std::unique_ptr<QIODevice> owned(socket);
        const std::optional<uid_t> peer = peerUserOf(int(socket->socketDescriptor()));
        if (!peer || !peerUserAllowed(*peer, ::getuid())) {
            socket->abort();
            continue;
        }
        startSession(std::move(owned));
    }
}

void Endpoint::listenTcp(const QString& hostPort, const QString& keyFileOption)
{
    const std::optional<MachineAddress> address = parseMachineAddress(hostPort);
    if (!address || !hostPort.contains(QLatin1Char(':')))
        throw ERpcError(QStringLiteral("Cannot listen on \"%1\": give HOST:PORT").arg(hostPort).toStdString());
    QHostAddress host;
    if (address->host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        host = QHostAddress(QHostAddress::LocalHost);
    else if (!host.setAddress(address->host))
        throw ERpcError(QStringLiteral("Cannot listen on \"%1\": %2 is not an IP address").arg(hostPort, address->host).toStdString());

    const QString keyFile = keyFilePath(keyFileOption);
    if (keyFile.isEmpty())
        throw ERpcError("TCP stays closed: an access key is needed; give --key-file PATH or set FERNOL_KEY_FILE "
                        "(--new-key-file PATH makes one)");
    QByteArray key = readKeyFile(keyFile);
    if (!pskSupported())
        throw ERpcError("TCP stays closed: this system's TLS library lacks ECDHE-PSK-CHACHA20-POLY1305");

    auto server = std::make_unique<TlsServer>(key, [this](std::unique_ptr<QIODevice> socket) {
        startSession(std::move(socket));
    }, this);
    key.fill('\0');
    if (!server->listen(host, address->port))
        throw ERpcError(QStringLiteral("Cannot listen on %1: %2").arg(hostPort, server->errorString()).toStdString());
    delete tcp_;
    tcp_ = server.release();
}

QString Endpoint::localSocketPath() const
{
    return local_ ? local_->fullServerName() : QString();
}

quint16 Endpoint::tcpPort() const
{
    return tcp_ ? tcp_->serverPort() : 0;
}

int Endpoint::sessionCount() const
{
    return int(sessions_.size());
}

void Endpoint::startSession(std::unique_ptr<QIODevice> socket)
{
    auto* session = new Session(std::move(socket), this);
    sessions_.push_back(session);
    connect(session, &Session::finished, this, &Endpoint::sessionFinished);
}

void Endpoint::sessionFinished(Session* session)
{
    std::erase(sessions_, session);
    session->deleteLater();
    emit sessionEnded();
}

} // namespace rpc
