/*
 * Takes local and TLS connections, turns them into sessions or busy refusals, and keeps sessions,
 * handshakes and unsent replies within limits. A listener is either opened here or adopted from a
 * socket handed over; both ways end in the same install step, which connects its signals and adds
 * its descriptor to an epoll set. The event loop drives accepting and reading while it runs. When
 * work keeps it from running, serveReading polls the epoll set instead, so a descriptor left out
 * of that set goes unserved until the next dispatch. Sessions are raw pointers in sessions_, added
 * by startSession and taken out by sessionFinished.
 */
#include "Endpoint.h"

#include "BusyRefusal.h"
#include "Frame.h"
#include "KeyFile.h"
#include "ListenSockets.h"
#include "LocalListener.h"
#include "MachineAddress.h"
#include "RpcError.h"
#include "RuntimeDirectory.h"
#include "ServerLock.h"
#include "Session.h"
#include "TlsServer.h"
#include "TlsSettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QLocalSocket>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

namespace rpc {
namespace {

// Both the fallback when no descriptor limit is known and the ceiling for a count derived from
// one.
constexpr int DefaultMaxSessions = 512;
// Of the connections, TCP connections whose peer has sent nothing yet may hold this
// share (an eighth, at most 64), and TLS handshakes under way as much again; the rest is
// halved between local sessions and keyed TLS sessions, so no peer without the key can
// take what the users who hold it need.
constexpr int MaxHandshakes = 64;
// Connections refused for load that wait to be told so.
constexpr int MaxBusyRefusals = 16;
// Descriptors the program needs besides its connections: display, files, pipes, locks.
constexpr int DescriptorReserve = 64;
// How long accepting rests after a failure before both listeners are tried again.
constexpr std::chrono::milliseconds ResumePeriod(250);

// The soft limit of open descriptors, or -1 when it cannot be read or there is none. The cap of 1
// << 30 keeps a huge limit from overflowing the int.
int descriptorLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    return int(std::min<rlim_t>(limit.rlim_cur, 1 << 30));
}

// Unsent output of all sessions together, FERNOL_MAX_UNSENT_MB if set: each session
// holds one reply at most (a frame), and this bounds them all.
qint64 outputBudget()
{
    bool ok = false;
    const qint64 mebibytes = qEnvironmentVariable("FERNOL_MAX_UNSENT_MB").toLongLong(&ok);
    if (ok && mebibytes > 0)
        return mebibytes << 20;
    // Without a usable setting, room for four replies of the largest frame size.
    return qint64{4} * MaxFrameBytes;
}

// A positive FERNOL_MAX_SESSIONS is taken as it is, without the clamp below. Otherwise the count
// follows the descriptor limit: 256 gives 256 - 64 = 192 connections, 1024 gives 960 and is cut to
// 512, and 70 gives 6 and is raised to 16.
int sessionLimit()
{
    bool ok = false;
    const int fromEnvironment = qEnvironmentVariable("FERNOL_MAX_SESSIONS").toInt(&ok);
    if (ok && fromEnvironment > 0)
        return fromEnvironment;
    const int descriptors = descriptorLimit();
    if (descriptors < 0)
        return DefaultMaxSessions;
    return std::clamp(descriptors - DescriptorReserve, 16, DefaultMaxSessions);
}

// At most once a minute, so that a flood of connections does not flood the log.
void sayNowAndThen(QElapsedTimer& lastSaid, const QString& text)
{
    // A timer never started is invalid, so the first message is always printed. Each kind of
    // message has its own timer, so one kind does not silence another.
    if (lastSaid.isValid() && lastSaid.elapsed() < 60000)
        return;
    lastSaid.start();
    std::cerr << QCoreApplication::applicationName().toStdString() << ": " << text.toStdString() << std::endl;
}

} // namespace

// With 512 connections, 64 may be silent TCP connections and 64 handshakes, which leaves (512 -
// 128) / 2 = 192 sessions for each kind. With 16 it is 2, 2 and 6. The lower bounds of 1 matter
// for tiny settings: a maximum of 1 would otherwise give no handshake and no session at all.
Endpoint::Endpoint(QObject* parent)
    : QObject(parent)
    , maxSessions_(sessionLimit())
    , maxHandshakes_(std::clamp(maxSessions_ / 8, 1, MaxHandshakes))
    , sessionShare_(std::max(1, (maxSessions_ - 2 * maxHandshakes_) / 2))
    , outputBudget_(outputBudget())
    , watched_(::epoll_create1(EPOLL_CLOEXEC))
{
    resume_.setSingleShot(true);
    resume_.setInterval(ResumePeriod);
    connect(&resume_, &QTimer::timeout, this, &Endpoint::resumeAccepting);
}

Endpoint::~Endpoint()
{
    // The set is emptied and each refusal disconnected before its deletion; otherwise its
    // destroyed signal would run the lambda that removes it from busy_ during this loop.
    for (QObject* refusal : std::exchange(busy_, {})) {
        disconnect(refusal, nullptr, this, nullptr);
        delete refusal;
    }
    // Sessions go the same way: the list is empty and their signals are cut before the first is
    // deleted, so none can reach sessionFinished or keepOutputBudget while the endpoint is being
    // torn down.
    const std::vector<Session*> sessions = std::move(sessions_);
    sessions_.clear();
    for (Session* session : sessions) {
        disconnect(session, nullptr, this, nullptr);
        delete session;
    }
    delete local_;
    delete tcp_;
    if (watched_ >= 0)
        ::close(watched_);
}

// The lock decides who serves the class, not the socket file. It must be taken before the file is
// removed, or a second start would delete the socket of a running server. AlreadyRunning leaves
// the file untouched; a failed listen gives the lock back before it throws.
Endpoint::LocalStart Endpoint::listenLocal(const ole::GUID& clsid)
{
    const QString path = rpc::localSocketPath(clsid);
    lock_ = ServerLock::tryAcquire(rpc::serverLockPath(clsid));
    if (!lock_)
        return LocalStart::AlreadyRunning;
    // The lock is ours, so a socket file left here belongs to a server that died.
    QFile::remove(path);
    auto listener = std::make_unique<LocalListener>(this);
    if (!listener->listen(path)) {
        lock_.reset();
        throw ERpcError(QStringLiteral("Cannot listen on %1: %2").arg(path, listener->errorString()).toStdString());
    }
    installLocal(std::move(listener));
    return LocalStart::Listening;
}

// The socket already exists at its path, so unlike listenLocal this removes no file and does not
// bind.
void Endpoint::serveLocal(const ListenSocket& socket, const ole::GUID& clsid)
{
    lock_ = ServerLock::tryAcquire(rpc::serverLockPath(clsid));
    auto listener = std::make_unique<LocalListener>(this);
    listener->adopt(socket.fd, socket.path);
    installLocal(std::move(listener));
}

// Takes ownership and replaces an earlier listener. The descriptor is watched as well as the
// signals connected, so that connections are noticed with or without a running event loop.
void Endpoint::installLocal(std::unique_ptr<LocalListener> listener)
{
    delete local_;
    local_ = listener.release();
    watch(local_->descriptor());
    connect(local_, &LocalListener::accepted, this, &Endpoint::acceptLocal);
    connect(local_, &LocalListener::acceptFailed, this, &Endpoint::acceptPaused);
}

// Owns the bare descriptor until setSocketDescriptor succeeds, so each earlier exit must close it;
// from then on the QLocalSocket does. The peer's user is checked first, so a user who is not
// allowed gets no answer, not even a busy one.
void Endpoint::acceptLocal(int descriptor)
{
    const std::optional<uid_t> peer = peerUserOf(descriptor);
    if (!peer || !peerUserAllowed(*peer, ::getuid())) {
        ::close(descriptor);
        return;
    }
    auto socket = std::make_unique<QLocalSocket>();
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        return;
    }
    // Room is checked only once the socket object exists, because a refusal has to write its
    // answer through it.
    if (!hasRoom(SessionKind::Local)) {
        refuseForLoad(std::move(socket), SessionKind::Local);
        return;
    }
    startSession(std::move(socket));
}

void Endpoint::acceptKeyed(std::unique_ptr<QIODevice> socket)
{
    if (!hasRoom(SessionKind::Tls)) {
        refuseForLoad(std::move(socket), SessionKind::Tls);
        return;
    }
    startSession(std::move(socket));
}

// Counted afresh from sessions_ at each call, so there is no separate counter to keep in step when
// sessions start or end.
int Endpoint::sessionsOf(SessionKind kind) const
{
    return int(std::count_if(sessions_.begin(), sessions_.end(), [kind](const Session* session) {
        return session->isLocal() == (kind == SessionKind::Local);
    }));
}

// Each kind is measured against its own share: with a share of 192, the 192nd local session is
// still taken and the 193rd refused, however few TLS sessions there are.
bool Endpoint::hasRoom(SessionKind kind)
{
    const int held = sessionsOf(kind);
    if (held < sessionShare_)
        return true;
    sayNowAndThen(fullSaid_, QStringLiteral("%1 %2 sessions, the most this server holds: further ones are refused "
                                            "as busy until some end (FERNOL_MAX_SESSIONS)")
                                 .arg(held)
                                 .arg(kind == SessionKind::Local ? QStringLiteral("local") : QStringLiteral("TLS")));
    return false;
}

void Endpoint::refuseForLoad(std::unique_ptr<QIODevice> socket, SessionKind kind)
{
    const QString reason =
        QStringLiteral("%1 is busy: it serves the most %2 sessions it takes (%3); try again later")
            .arg(QCoreApplication::applicationName(), kind == SessionKind::Local ? QStringLiteral("local")
                                                                                 : QStringLiteral("remote"))
            .arg(sessionShare_);
    // A refusal that waits for its peer keeps a descriptor open for up to a moment. Beyond the
    // limit the answer is written and the socket dropped at once, so a flood cannot pile up
    // descriptors here.
    if (busy_.size() >= MaxBusyRefusals) {
        BusyRefusal::answer(*socket, reason);
        return; // closed with the socket
    }
    auto* refusal = new BusyRefusal(std::move(socket), reason, this);
    busy_.insert(refusal);
    // A refusal deletes itself, so the set learns of it through destroyed; a stale pointer left in
    // busy_ would be deleted again by the destructor and would count towards the limit.
    connect(refusal, &QObject::destroyed, this, [this, refusal] { busy_.remove(refusal); });
}

// Called with the errno of a failed accept. The first four codes mean that descriptors or memory
// ran out, which passes when connections end; others are only reported with their text.
void Endpoint::acceptPaused(int error)
{
    const QString reason = QString::fromLocal8Bit(std::strerror(error));
    if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
        sayNowAndThen(pausedSaid_, QStringLiteral("out of file descriptors (%1, limit %2): new connections wait "
                                                  "until some are free")
                                       .arg(reason)
                                       .arg(descriptorLimit()));
    else
        sayNowAndThen(pausedSaid_, QStringLiteral("cannot accept a connection (%1): trying again").arg(reason));
    // A pause under way is not restarted, so repeated failures cannot push the retry further away.
    if (!resume_.isActive())
        resume_.start();
}

// One timer serves both listeners, so both are resumed whichever of them failed.
void Endpoint::resumeAccepting()
{
    if (local_)
        local_->resume();
    if (tcp_)
        tcp_->resume();
}

void Endpoint::listenTcp(const QString& hostPort, const QString& keyFileOption)
{
    const std::optional<MachineAddress> address = parseMachineAddress(hostPort);
    // The colon is asked for separately, so that an address without a written port is refused
    // here.
    if (!address || !hostPort.contains(QLatin1Char(':')))
        throw ERpcError(QStringLiteral("Cannot listen on \"%1\": give HOST:PORT").arg(hostPort).toStdString());
    QHostAddress host;
    // QHostAddress parses literal addresses only and looks up no names, so localhost is mapped by
    // hand, to the IPv4 loopback address.
    if (address->host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        host = QHostAddress(QHostAddress::LocalHost);
    else if (!host.setAddress(address->host))
        throw ERpcError(QStringLiteral("Cannot listen on \"%1\": %2 is not an IP address").arg(hostPort, address->host).toStdString());

    std::unique_ptr<TlsServer> server = makeTlsServer(keyFileOption);
    if (!server->listen(host, address->port))
        throw ERpcError(QStringLiteral("Cannot listen on %1: %2").arg(hostPort, server->errorString()).toStdString());
    installTcp(std::move(server));
}

void Endpoint::serveTcp(const ListenSocket& socket, const QString& keyFileOption)
{
    std::unique_ptr<TlsServer> server = makeTlsServer(keyFileOption);
    if (!server->setSocketDescriptor(socket.fd))
        throw ERpcError(QStringLiteral("Cannot serve the TCP socket handed over: %1").arg(server->errorString()).toStdString());
    installTcp(std::move(server));
}

// Both ways to open TCP come through here, so neither can serve without a key file and PSK
// support: each lack throws before a server exists. Connections that finish their handshake come
// back through acceptKeyed.
std::unique_ptr<TlsServer> Endpoint::makeTlsServer(const QString& keyFileOption)
{
    const QString keyFile = keyFilePath(keyFileOption);
    if (keyFile.isEmpty())
        throw ERpcError("TCP stays closed: an access key is needed; give --key-file PATH or set FERNOL_KEY_FILE "
                        "(--new-key-file PATH makes one)");
    QByteArray key = readKeyFile(keyFile);
    if (!pskSupported())
        throw ERpcError("TCP stays closed: this system's TLS library lacks ECDHE-PSK-CHACHA20-POLY1305");

    auto server = std::make_unique<TlsServer>(
        key, maxHandshakes_, [this](std::unique_ptr<QIODevice> socket) { acceptKeyed(std::move(socket)); }, this);
    key.fill('\0');
    return server;
}

// Besides the listening socket, the epoll set gets the descriptor that stands for connections yet
// to speak, and each handshake's socket as it is reported. Without these, a client connecting
// during long work could be accepted but not get through its handshake.
void Endpoint::installTcp(std::unique_ptr<TlsServer> server)
{
    connect(server.get(), &TlsServer::acceptFailed, this, &Endpoint::acceptPaused);
    delete tcp_;
    tcp_ = server.release();
    tcp_->startAccepting();
    watch(tcp_->socketDescriptor());
    watch(tcp_->waitingDescriptor());
    tcp_->setOnHandshake([this](qintptr descriptor) { watch(descriptor); });
}

// Serves what it can without dispatching events and returns whether some session still holds a
// request back. Without an epoll set only input already buffered is served.
bool Endpoint::serveReading()
{
    bool waiting = false;
    for (Session* session : sessions_) {
        // Frames that the last dispatch took off the socket wait for the session's
        // posted read, which only the next dispatch runs; no poll reports them.
        if (session->hasBufferedInput())
            session->serveReading();
        waiting = waiting || session->holding();
    }
    if (watched_ < 0)
        return waiting;
    epoll_event ready[64];
    // The zero timeout makes this a look, not a wait. At most 64 descriptors are handled per call;
    // the set is level-triggered, so those left over are reported again next time.
    const int count = ::epoll_wait(watched_, ready, 64, 0);
    if (count <= 0)
        return waiting;
    // Sessions only end at a dispatch of events: the list only grows meanwhile.
    const std::size_t held = sessions_.size();
    for (int i = 0; i < count; ++i) {
        const int descriptor = ready[i].data.fd;
        if ((local_ && descriptor == local_->descriptor()) || (tcp_ && descriptor == tcp_->socketDescriptor())) {
            acceptWaiting(descriptor);
            continue;
        }
        if (tcp_ && descriptor == tcp_->waitingDescriptor()) {
            // Their first bytes wait for them: the next look finds them readable.
            tcp_->promoteSpoken();
            continue;
        }
        // Asked before the session search, since a socket in its handshake belongs to no session
        // yet; a descriptor that matches neither is passed over.
        if (tcp_ && tcp_->continueHandshake(descriptor))
            continue;
        const auto session = std::find_if(sessions_.begin(), sessions_.end(),
                                          [descriptor](const Session* s) { return s->descriptor() == descriptor; });
        // The call stands left of the ||, so the session is served even when waiting is already
        // true; the other order would skip it.
        if (session != sessions_.end())
            waiting = (*session)->serveReading() || waiting;
    }
    // A new connection's first frames may have come with it, or with its handshake.
    for (std::size_t i = held; i < sessions_.size(); ++i)
        waiting = sessions_[i]->serveReading() || waiting;
    return waiting;
}

void Endpoint::acceptWaiting(int listenerDescriptor)
{
    // A paused accept stays paused (its socket would look ready for good) until its
    // pause is over, as the event loop's timer would have it.
    if (resume_.isActive()) {
        // The timer cannot fire while no events are dispatched, so an overdue pause is ended by
        // hand here, and stopped so that it does not fire once more later.
        if (resume_.remainingTime() > 0)
            return;
        resume_.stop();
        resumeAccepting();
    }
    if (local_ && listenerDescriptor == local_->descriptor())
        local_->acceptWaiting();
    else if (tcp_)
        tcp_->acceptWaiting();
}

// Watches for input only, level-triggered, so unread bytes keep being reported. Does nothing
// without an epoll set or for a descriptor of -1. Adding one already in the set fails and leaves
// its entry unchanged, which is why the result is ignored.
void Endpoint::watch(qintptr descriptor)
{
    if (watched_ < 0 || descriptor < 0)
        return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = int(descriptor);
    // A handshake's socket is already watched when it becomes a session's.
    ::epoll_ctl(watched_, EPOLL_CTL_ADD, int(descriptor), &event);
}

void Endpoint::unwatch(qintptr descriptor)
{
    if (watched_ >= 0 && descriptor >= 0)
        ::epoll_ctl(watched_, EPOLL_CTL_DEL, int(descriptor), nullptr);
}

QString Endpoint::localSocketPath() const
{
    return local_ ? local_->path() : QString();
}

quint16 Endpoint::tcpPort() const
{
    return tcp_ ? tcp_->serverPort() : 0;
}

int Endpoint::sessionCount() const
{
    return int(sessions_.size());
}

// The session is both a child of the endpoint and an entry in sessions_. It is appended at the
// end, which lets serveReading find newcomers by index after its loop.
void Endpoint::startSession(std::unique_ptr<QIODevice> socket)
{
    auto* session = new Session(std::move(socket), this);
    sessions_.push_back(session);
    watch(session->descriptor());
    connect(session, &Session::finished, this, &Endpoint::sessionFinished);
    connect(session, &Session::outputWaiting, this, &Endpoint::keepOutputBudget);
}

// Runs when a session reports waiting output, and closes the largest holders until the rest fits.
// With a budget of 64 MB and sessions holding 50, 30 and 10, the total of 90 is too much; closing
// the first leaves 40, and the loop ends.
void Endpoint::keepOutputBudget()
{
    qint64 total = 0;
    for (const Session* session : sessions_)
        total += session->unsentBytes();
    while (total > outputBudget_) {
        Session* largest = *std::max_element(sessions_.begin(), sessions_.end(), [](const Session* a, const Session* b) {
            return a->unsentBytes() < b->unsentBytes();
        });
        const qint64 held = largest->unsentBytes();
        // With nothing left to free, total would no longer fall and the loop would not end.
        if (held == 0)
            return;
        sayNowAndThen(budgetSaid_, QStringLiteral("%1 bytes of replies wait to be sent, more than the %2 this server "
                                                  "keeps (FERNOL_MAX_UNSENT_MB): the connection holding most, %3 "
                                                  "bytes, is closed")
                                       .arg(total)
                                       .arg(outputBudget_)
                                       .arg(held));
        largest->endForOutput();
        total -= held;
    }
}

// The session is the sender of this signal and still running its own code, so it is deleted later,
// not here. Its descriptor leaves the epoll set first, while the session can still name it.
// sessionEnded comes last, so that listeners see a sessionCount without it.
void Endpoint::sessionFinished(Session* session)
{
    unwatch(session->descriptor());
    std::erase(sessions_, session);
    session->deleteLater();
    emit sessionEnded();
}

} // namespace rpc
