#include "TlsServer.h"

#include "Timeouts.h"
#include "TlsSettings.h"

#include <QPointer>
#include <QSslPreSharedKeyAuthenticator>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <sys/socket.h>
#include <unistd.h>

namespace rpc {

TlsServer::TlsServer(QByteArray key, int maxHandshakes, Handler onEncrypted, QObject* parent)
    : QTcpServer(parent), key_(std::move(key)), maxHandshakes_(maxHandshakes), onEncrypted_(std::move(onEncrypted))
{
    // A burst of connections waits in the system's queue instead of being dropped there.
    setListenBacklogSize(SOMAXCONN);
}

TlsServer::~TlsServer()
{
    key_.fill('\0');
}

void TlsServer::incomingConnection(qintptr descriptor)
{
    while (!handshaking_.empty() && int(handshaking_.size()) >= maxHandshakes_)
        drop(handshaking_.front());
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    handshaking_.push_back(socket);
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
        forget(socket);
        disconnect(socket, nullptr, this, nullptr);
        socket->setParent(nullptr);
        onEncrypted_(std::unique_ptr<QIODevice>(socket));
    });
    // A failed handshake (a wrong key) or a peer that leaves: drop it, nothing was read.
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] {
        if (!socket->isEncrypted())
            drop(socket, true);
    });
    connect(socket, &QSslSocket::sslErrors, this, [this, socket] { drop(socket, true); });
    handshakeLimit->start(handshakeDeadline());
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
    socket->waitForEncrypted(0);
    socket->flush();
    return true;
}

bool TlsServer::forget(QSslSocket* socket)
{
    const auto found = std::find(handshaking_.begin(), handshaking_.end(), socket);
    if (found == handshaking_.end())
        return false;
    handshaking_.erase(found);
    return true;
}

void TlsServer::drop(QSslSocket* socket, bool failed)
{
    if (!forget(socket))
        return;
    if (failed && socket->error() == QAbstractSocket::SslHandshakeFailedError) {
        // The TLS library keeps the alert it made to itself: send it, so that the peer
        // can tell a refused key from a connection dropped for load. Our side has not
        // changed its cipher yet, so the alert goes in the clear: fatal, bad_record_mac.
        static constexpr char alert[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x14};
        ::send(int(socket->socketDescriptor()), alert, sizeof alert, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    socket->abort();
    socket->deleteLater();
}

} // namespace rpc
