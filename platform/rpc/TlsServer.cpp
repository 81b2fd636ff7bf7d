#include "TlsServer.h"

#include "AcceptOne.h"
#include "Timeouts.h"
#include "TlsSettings.h"

#include <QPointer>
#include <QSslPreSharedKeyAuthenticator>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rpc {
namespace {

template <typename Places>
std::vector<PeerSource> sourcesOf(const Places& places)
{
    std::vector<PeerSource> sources;
    sources.reserve(places.size());
    for (const auto& place : places)
        sources.push_back(place.source);
    return sources;
}

} // namespace

TlsServer::TlsServer(QByteArray key, int share, Handler onEncrypted, QObject* parent)
    : QTcpServer(parent), key_(std::move(key)), share_(share), onEncrypted_(std::move(onEncrypted))
{
    // A burst of connections waits in the system's queue instead of being dropped there.
    setListenBacklogSize(SOMAXCONN);
    sweep_.setInterval(std::chrono::milliseconds(500));
    connect(&sweep_, &QTimer::timeout, this, &TlsServer::expireWaiting);
    restEnds_.setSingleShot(true);
    restEnds_.setTimerType(Qt::PreciseTimer);
    connect(&restEnds_, &QTimer::timeout, this, [this] {
        restUntil_ = {};
        acceptWaiting();
    });
    // One notifier for all of them: a notifier each would make the event loop poll every
    // one of them at every turn.
    waitingPoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (waitingPoll_ >= 0) {
        auto* ready = new QSocketNotifier(waitingPoll_, QSocketNotifier::Read, this);
        connect(ready, &QSocketNotifier::activated, this, &TlsServer::promoteSpoken);
    }
}

TlsServer::~TlsServer()
{
    for (const Waiting& waiting : waiting_)
        ::close(int(waiting.descriptor));
    if (waitingPoll_ >= 0)
        ::close(waitingPoll_);
    key_.fill('\0');
}

void TlsServer::startAccepting()
{
    pauseAccepting();
    delete listening_;
    listening_ = new QSocketNotifier(socketDescriptor(), QSocketNotifier::Read, this);
    connect(listening_, &QSocketNotifier::activated, this, &TlsServer::acceptWaiting);
}

void TlsServer::resume()
{
    if (!paused_)
        return;
    paused_ = false;
    acceptWaiting();
}

void TlsServer::acceptWaiting()
{
    if (!listening_ || paused_ || resting())
        return;
    const Clock::time_point began = Clock::now();
    const int batch = std::max(share_, 16);
    std::vector<qintptr> accepted;
    while (!paused_ && int(accepted.size()) < batch) {
        const Accepted one = acceptOne(int(socketDescriptor()));
        if (one.kind == Accepted::NoneWaiting)
            break;
        if (one.kind == Accepted::Connection) {
            accepted.push_back(one.value);
            continue;
        }
        paused_ = true;
        emit acceptFailed(one.value);
    }
    takeAccepted(accepted);
    // A whole batch: more may wait, as in a flood. The pushing out counts too.
    if (int(accepted.size()) == batch)
        rest(Clock::now() - began);
    listenWhenDue();
}

bool TlsServer::resting() const
{
    return Clock::now() < restUntil_;
}

void TlsServer::rest(Clock::duration accepting)
{
    const Clock::duration length = RestPerAccepting * accepting;
    restUntil_ = Clock::now() + length;
    restEnds_.start(std::chrono::ceil<std::chrono::milliseconds>(length));
}

// Without a pause or a rest, the event loop would spin on the socket.
void TlsServer::listenWhenDue()
{
    if (listening_)
        listening_->setEnabled(!paused_ && !resting());
}

void TlsServer::takeAccepted(const std::vector<qintptr>& accepted)
{
    expireWaiting();
    for (const qintptr descriptor : accepted)
        admit(descriptor);
    // Of a burst, most may be pushed out by later ones of the same burst: only those
    // left are watched.
    for (Waiting& waiting : waiting_)
        if (!waiting.watched)
            watchWaiting(waiting);
    if (!waiting_.empty() && !sweep_.isActive())
        sweep_.start();
}

bool TlsServer::hasSpoken(qintptr descriptor)
{
    char byte;
    return ::recv(int(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// A connection waits, as a bare descriptor, until its peer sends something: the TLS
// machinery costs far more than the descriptor, and a flood of connections that say
// nothing is then only a flood of descriptors, pushing out each other.
void TlsServer::admit(qintptr descriptor)
{
    const PeerSource source = peerSourceOf(descriptor);
    if (hasSpoken(descriptor)) {
        if (onHandshake_)
            onHandshake_(descriptor);
        startHandshake(descriptor, source);
        return;
    }
    if (!makeWaitingRoom(source)) {
        ::close(int(descriptor));
        return;
    }
    waiting_.push_back({descriptor, false, Clock::now(), source});
}

// False when the newcomer itself is the one to go.
bool TlsServer::makeWaitingRoom(const PeerSource& newcomer)
{
    while (int(waiting_.size()) >= share_) {
        const PeerSource source = sourceGivingWay(sourcesOf(waiting_), newcomer);
        const auto oldest = std::find_if(waiting_.begin(), waiting_.end(),
                                         [&source](const Waiting& waiting) { return waiting.source == source; });
        if (oldest == waiting_.end())
            return false;
        // A peer whose first bytes came meanwhile begins its handshake instead.
        if (hasSpoken(oldest->descriptor))
            promoteAt(oldest);
        else
            closeWaiting(oldest);
    }
    return true;
}

bool TlsServer::makeHandshakeRoom(const PeerSource& newcomer)
{
    while (int(handshaking_.size()) >= share_) {
        const PeerSource source = sourceGivingWay(sourcesOf(handshaking_), newcomer);
        const auto ofSource = [&source](const Handshake& handshake) { return handshake.source == source; };
        auto oldest = std::find_if(handshaking_.begin(), handshaking_.end(), ofSource);
        if (oldest == handshaking_.end())
            return false;
        // Of that source's, one whose peer stalled before the server could answer goes first.
        const auto stalled = std::find_if(oldest, handshaking_.end(), [&](const Handshake& handshake) {
            return ofSource(handshake) && !answered_.contains(handshake.socket)
                   && !hasSpoken(handshake.socket->socketDescriptor());
        });
        drop(stalled != handshaking_.end() ? stalled->socket : oldest->socket);
    }
    return true;
}

void TlsServer::watchWaiting(Waiting& waiting)
{
    const qintptr descriptor = waiting.descriptor;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = int(descriptor);
    waiting.watched = waitingPoll_ >= 0 && ::epoll_ctl(waitingPoll_, EPOLL_CTL_ADD, int(descriptor), &event) == 0;
}

void TlsServer::promoteSpoken()
{
    epoll_event ready[64];
    int count;
    while ((count = ::epoll_wait(waitingPoll_, ready, 64, 0)) > 0) {
        for (int i = 0; i < count; ++i) {
            const auto waiting = findWaiting(ready[i].data.fd);
            if (waiting == waiting_.end())
                continue;
            // Readable without a byte: the peer left without a word, a handshake would
            // only take a place among the handshakes.
            if (hasSpoken(waiting->descriptor))
                promoteAt(waiting);
            else
                closeWaiting(waiting);
        }
    }
}

std::deque<TlsServer::Waiting>::iterator TlsServer::findWaiting(qintptr descriptor)
{
    return std::find_if(waiting_.begin(), waiting_.end(),
                        [descriptor](const Waiting& waiting) { return waiting.descriptor == descriptor; });
}

void TlsServer::closeWaiting(std::deque<Waiting>::iterator waiting)
{
    ::close(int(waiting->descriptor)); // which takes it out of waitingPoll_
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

void TlsServer::promoteAt(std::deque<Waiting>::iterator waiting)
{
    const qintptr descriptor = waiting->descriptor;
    const PeerSource source = waiting->source;
    if (waiting->watched)
        ::epoll_ctl(waitingPoll_, EPOLL_CTL_DEL, int(descriptor), nullptr);
    if (onHandshake_)
        onHandshake_(descriptor);
    waiting_.erase(waiting);
    startHandshake(descriptor, source);
}

void TlsServer::startHandshake(qintptr descriptor, const PeerSource& source)
{
    if (!makeHandshakeRoom(source)) {
        ::close(int(descriptor));
        return;
    }
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    handshaking_.push_back({socket, source});
    // Answered: the peer began a handshake. Connections that stall before it go first.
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
    const auto found = std::find_if(handshaking_.cbegin(), handshaking_.cend(), [descriptor](const Handshake& h) {
        return h.socket->socketDescriptor() == descriptor;
    });
    if (found == handshaking_.cend())
        return false;
    // Dropped or handed on meanwhile, it still lives until the event loop runs.
    QSslSocket* socket = found->socket;
    socket->waitForEncrypted(0);
    socket->flush();
    return true;
}

bool TlsServer::forget(QSslSocket* socket)
{
    answered_.remove(socket);
    const auto found = std::find_if(handshaking_.begin(), handshaking_.end(),
                                    [socket](const Handshake& handshake) { return handshake.socket == socket; });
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
