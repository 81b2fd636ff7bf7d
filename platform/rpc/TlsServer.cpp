#include "TlsServer.h"

#include "Timeouts.h"
#include "TlsSettings.h"

#include <QPointer>
#include <QSslPreSharedKeyAuthenticator>
#include <QSslSocket>
#include <QTimer>

namespace rpc {

TlsServer::TlsServer(QByteArray key, Handler onEncrypted, QObject* parent)
    : QTcpServer(parent), key_(std::move(key)), onEncrypted_(std::move(onEncrypted))
{
}

TlsServer::~TlsServer()
{
    key_.fill('\0');
}

void TlsServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setSslConfiguration(pskConfiguration());
    // Replies are small and sent at once: no waiting to coalesce them.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QSslSocket::preSharedKeyAuthenticationRequired, this,
            [this](QSslPreSharedKeyAuthenticator* authenticator) { authenticator->setPreSharedKey(key_); });
    auto* handshakeLimit = new QTimer(socket);
    handshakeLimit->setSingleShot(true);
    connect(handshakeLimit, &QTimer::timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    connect(socket, &QSslSocket::encrypted, this, [this, socket, handshakeLimit] {
        delete handshakeLimit;
        disconnect(socket, nullptr, this, nullptr);
        socket->setParent(nullptr);
        onEncrypted_(std::unique_ptr<QIODevice>(socket));
    });
    // A failed handshake (a wrong key) or a peer that leaves: drop it, nothing was read.
    connect(socket, &QAbstractSocket::errorOccurred, this, [socket] {
        if (!socket->isEncrypted()) {
            socket->abort();
            socket->deleteLater();
        }
    });
    connect(socket, &QSslSocket::sslErrors, this, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    handshakeLimit->start(connectDeadline());
    socket->startServerEncryption();
}

} // namespace rpc
