#include "TlsServer.h"

#include "Timeouts.h"
#include "TlsSettings.h"

#include <QPointer>
#include <QSslPreSharedKeyAuthenticator>
#include <QSocketNotifier>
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
    sweep_.setInterval(std::chrono::milliseconds(500));
    connect(&sweep_, &QTimer::timeout, this, &TlsServer::expireWaiting);
}

TlsServer::~TlsServer()
{
    for (const qintptr descriptor : accepted_)
        ::close(int(descriptor));
    for (const Waiting& waiting : waiting_)
        ::close(int(waiting.descriptor));
    key_.fill('\0');
}

// Taken as they come, turned into handshakes in a pass of their own: a peer that
// reconnects at once each time one of its connections goes would otherwise keep the
// accepting loop going, and nothing else would run.
void TlsServer::incomingConnection(qintptr descriptor)
{
    accepted_.push_back(descriptor);
    if (takePosted_)
        return;
    takePosted_ = true;
    QMetaObject::invokeMethod(this, &TlsServer::takeAccepted, Qt::QueuedConnection);
}

void TlsServer::takeAccepted()
{
    takePosted_ = false;
    std::deque<qintptr> accepted = std::move(accepted_);
    accepted_.clear();
    // Of more than the share at once, the older ones that have said nothing would only
    // be pushed out by the newer ones: they go at once, at the cost of a close.
    std::size_t beyond = accepted.size() > std::size_t(maxHandshakes_) ? accepted.size() - maxHandshakes_ : 0;
    for (const qintptr descriptor : accepted) {
        if (beyond > 0) {
            --beyond;
            if (!hasSpoken(descriptor)) {
                ::close(int(descriptor));
                continue;
            }
        }
        admit(descriptor);
    }
}

bool TlsServer::hasSpoken(qintptr descriptor)
{
    char byte;
    return ::recv(int(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// A connection waits, as a bare descriptor, until its peer sends something: the TLS
// machinery costs far more than the descriptor, and a flood of connections that say
// nothing is then only a flood of descriptors, the oldest closed for each new one.
void TlsServer::admit(qintptr descriptor)
{
    expireWaiting();
    while (int(waiting_.size() + handshaking_.size()) >= maxHandshakes_) {
        // A waiting peer whose first bytes came meanwhile begins its handshake instead.
        while (!waiting_.empty() && hasSpoken(waiting_.front().descriptor))
            promoteAt(waiting_.begin());
        if (!waiting_.empty())
            closeWaiting(waiting_.begin());
        else
            drop(oldestToDrop());
    }
    if (onHandshake_)
        onHandshake_(descriptor);
    if (hasSpoken(descriptor)) {
        startHandshake(descriptor);
        return;
    }
    auto* notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, descriptor] { promote(descriptor); });
    waiting_.push_back({descriptor, notifier, Clock::now()});
    if (!sweep_.isActive())
        sweep_.start();
}

std::deque<TlsServer::Waiting>::iterator TlsServer::findWaiting(qintptr descriptor)
{
    return std::find_if(waiting_.begin(), waiting_.end(),
                        [descriptor](const Waiting& waiting) { return waiting.descriptor == descriptor; });
}

void TlsServer::closeWaiting(std::deque<Waiting>::iterator waiting)
{
    waiting->notifier->setEnabled(false);
    waiting->notifier->deleteLater();
    ::close(int(waiting->descriptor));
    waiting_.erase(waiting);
}

void TlsServer::expireWaiting()
{
    const auto oldest = Clock::now() - handshakeDeadline();
    while (!waiting_.empty() && waiting_.front().since < oldest)
        closeWaiting(waiting_.begin());
    if (waiting_.empty())
        sweep_.stop();
}

bool TlsServer::promote(qintptr descriptor)
{
    const auto waiting = findWaiting(descriptor);
    if (waiting == waiting_.end())
        return false;
    promoteAt(waiting);
    return true;
}

std::deque<TlsServer::Waiting>::iterator TlsServer::promoteAt(std::deque<Waiting>::iterator waiting)
{
    const qintptr descriptor = waiting->descriptor;
    waiting->notifier->setEnabled(false);
    waiting->notifier->deleteLater();
    const auto next = waiting_.erase(waiting);
    startHandshake(descriptor);
    return next;
}

void TlsServer::startHandshake(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    handshaking_.push_back(socket);
    // Answered: the peer began a handshake. Connections that never do go first.
    connect(socket, &QSslSocket::encryptedBytesWritten, this, [this, socket] { answered_.insert(socket); });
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
    socket->startServerEncryption();
}

bool TlsServer::continueHandshake(qintptr descriptor)
{
    promote(descriptor);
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

// The oldest connection that has sent nothing (no byte answered, none waiting), else
// the oldest: a peer that begins its handshake is not pushed out by ones that never do.
QSslSocket* TlsServer::oldestToDrop() const
{
    const auto silent = std::find_if(handshaking_.begin(), handshaking_.end(), [this](QSslSocket* socket) {
        if (answered_.contains(socket))
            return false;
        return !hasSpoken(socket->socketDescriptor());
    });
    return silent != handshaking_.end() ? *silent : handshaking_.front();
}

bool TlsServer::forget(QSslSocket* socket)
{
    answered_.remove(socket);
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
