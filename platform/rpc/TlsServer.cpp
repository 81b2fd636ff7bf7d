/*
 * Takes accepted descriptors through a TLS-PSK handshake and hands the encrypted sockets to a
 * callback. Membership in handshaking_ marks a socket this server still owns: it goes in before
 * the signals are connected and comes out either on encryption, when ownership moves to the
 * callback, or in drop(), reached by an error, a TLS error or the timeout. The handshake normally
 * advances in the event loop; continueHandshake() pushes one along for a caller that is polling
 * instead.
 */
#include "TlsServer.h"

#include "Timeouts.h"
#include "TlsSettings.h"

#include <QPointer>
#include <QSslPreSharedKeyAuthenticator>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <unistd.h>

namespace rpc {

TlsServer::TlsServer(QByteArray key, std::function<bool()> hasRoom, Handler onEncrypted, QObject* parent)
    : QTcpServer(parent), key_(std::move(key)), hasRoom_(std::move(hasRoom)), onEncrypted_(std::move(onEncrypted))
{
}

TlsServer::~TlsServer()
{
    key_.fill('\0');
}

void TlsServer::incomingConnection(qintptr descriptor)
{
    if (!hasRoom_()) {
        ::close(int(descriptor));
        return;
    }
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    handshaking_.insert(socket);
    socket->setSslConfiguration(pskConfiguration());
    // Replies are small and sent at once: no waiting to coalesce them.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QSslSocket::preSharedKeyAuthenticationRequired, this,
            [this](QSslPreSharedKeyAuthenticator* authenticator) { authenticator->setPreSharedKey(key_); });
    auto* handshakeLimit = new QTimer(socket);
    handshakeLimit->setSingleShot(true);
    connect(handshakeLimit, &QTimer::timeout, this, [this, socket] { drop(socket); });
    connect(socket, &QSslSocket::encrypted, this, [this, socket, handshakeLimit] {
        delete handshakeLimit;
        handshaking_.remove(socket);
        // Cutting the signals keeps a later error on the socket away from this server; clearing
        // the parent leaves the unique_ptr as its one owner.
        disconnect(socket, nullptr, this, nullptr);
        socket->setParent(nullptr);
        onEncrypted_(std::unique_ptr<QIODevice>(socket));
    });
    // A failed handshake (a wrong key) or a peer that leaves: drop it, nothing was read.
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] {
        if (!socket->isEncrypted())
            drop(socket);
    });
    connect(socket, &QSslSocket::sslErrors, this, [this, socket] { drop(socket); });
    handshakeLimit->start(connectDeadline());
    if (onHandshake_)
        onHandshake_(descriptor);
    socket->startServerEncryption();
}

bool TlsServer::continueHandshake(qintptr descriptor)
{
    const auto found = std::find_if(handshaking_.cbegin(), handshaking_.cend(),
                                    [descriptor](const QSslSocket* s) { return s->socketDescriptor() == descriptor; });
    if (found == handshaking_.cend())
        return false;
    // Dropped or handed on meanwhile, it still lives until the event loop runs.
    QSslSocket* socket = *found;
    // A zero timeout handles what has arrived without waiting for more; flush() then pushes the
    // answer out.
    socket->waitForEncrypted(0);
    socket->flush();
    return true;
}

void TlsServer::drop(QSslSocket* socket)
{
    // Leaving the set comes first, so a second signal or the timer finds nothing to drop.
    if (!handshaking_.remove(socket))
        return;
    socket->abort();
    // Deferred because drop() can run inside one of the socket's own signals.
    socket->deleteLater();
}

} // namespace rpc
