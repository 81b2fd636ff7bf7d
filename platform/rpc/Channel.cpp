#include "Channel.h"
#include "FlushNow.h"

#include "BlockedWait.h"
#include "Frame.h"
#include "Timeouts.h"
#include "TlsSettings.h"
#include "VariantCodec.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QSslPreSharedKeyAuthenticator>
#include <QSslSocket>

#include <set>

namespace rpc {

using namespace ole;

namespace {

int remainingMs(const QDeadlineTimer& deadline)
{
    return int(std::max<qint64>(0, deadline.remainingTime()));
}

// The channels of this thread: a call that waits long keeps the others alive too.
// A proxy kept in a static object may outlive the list at exit; `gone` guards that.
struct ChannelList
{
    std::set<Channel*> channels;
    bool gone = false;
    ~ChannelList() { gone = true; }
};
thread_local ChannelList liveChannels;

// A reply usually comes within a pixel of the server's work. Waking a sleeping thread
// can cost milliseconds on a busy or virtual machine, more than the wait itself, so a
// call watches its socket awake this long before it sleeps.
constexpr qint64 AwakeWaitNs = 2'000'000;

} // namespace

Channel::Channel(QIODevice* socket) : socket_(socket)
{
    connect(socket_.get(), &QIODevice::readyRead, this, &Channel::readWhileIdle);
    keepalive_.setInterval(keepalivePeriod());
    connect(&keepalive_, &QTimer::timeout, this, &Channel::ping);
    keepalive_.start();
    liveChannels.channels.insert(this);
}

Channel::~Channel()
{
    if (!liveChannels.gone)
        liveChannels.channels.erase(this);
    close();
}

HRESULT Channel::connectLocal(const QString& socketPath, std::chrono::milliseconds deadline,
                              std::shared_ptr<Channel>& out)
{
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(socketPath);
    if (!socket->waitForConnected(int(deadline.count())))
        return RPC_S_SERVER_UNAVAILABLE;
    out.reset(new Channel(socket.release()));
    return S_OK;
}

HRESULT Channel::connectRemote(const MachineAddress& address, const QByteArray& key, std::chrono::milliseconds deadline,
                               std::shared_ptr<Channel>& out)
{
    if (!pskSupported())
        return RPC_S_SERVER_UNAVAILABLE;
    const QDeadlineTimer limit(deadline);
    auto socket = std::make_unique<QSslSocket>();
    socket->setSslConfiguration(pskConfiguration());
    socket->setPeerVerifyName(address.host);
    QObject context;
    QObject::connect(socket.get(), &QSslSocket::preSharedKeyAuthenticationRequired, &context,
                     [&key](QSslPreSharedKeyAuthenticator* authenticator) {
                         authenticator->setIdentity(PskIdentity);
                         authenticator->setPreSharedKey(key);
                     });
    socket->connectToHostEncrypted(address.host, address.port);
    if (!socket->waitForConnected(remainingMs(limit)))
        return RPC_S_SERVER_UNAVAILABLE;
    // Calls are small and answered at once: no waiting to coalesce them.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (!socket->waitForEncrypted(remainingMs(limit))) {
        // Reached, but the handshake failed: the key was refused. Silence is unavailability;
        // a close without a word is a server at its limit, which drops its oldest handshakes.
        const bool silent = limit.hasExpired() || socket->error() == QAbstractSocket::SocketTimeoutError;
        if (silent)
            return RPC_S_SERVER_UNAVAILABLE;
        return socket->error() == QAbstractSocket::RemoteHostClosedError ? RPC_S_SERVER_TOO_BUSY : E_ACCESSDENIED;
    }
    QObject::disconnect(socket.get(), nullptr, &context, nullptr);
    out.reset(new Channel(socket.release()));
    return S_OK;
}

bool Channel::socketConnected() const
{
    if (auto* local = qobject_cast<QLocalSocket*>(socket_.get()))
        return local->state() == QLocalSocket::ConnectedState;
    if (auto* tcp = qobject_cast<QSslSocket*>(socket_.get()))
        return tcp->state() == QAbstractSocket::ConnectedState && tcp->isEncrypted();
    return false;
}

bool Channel::isOpen() const
{
    return socket_ && socketConnected();
}

void Channel::close()
{
    keepalive_.stop();
    if (!socket_)
        return;
    disconnect(socket_.get(), nullptr, this, nullptr);
    if (auto* local = qobject_cast<QLocalSocket*>(socket_.get()))
        local->abort();
    else if (auto* tcp = qobject_cast<QSslSocket*>(socket_.get()))
        tcp->abort();
}

bool Channel::send(const Message& message)
{
    return sendFrame(encodeFrame(toCbor(message)));
}

bool Channel::sendFrame(const QByteArray& frame)
{
    if (!isOpen() || frame.isEmpty() || socket_->write(frame) != frame.size())
        return false;
    flushNow(*socket_);
    keepalive_.start(); // the next ping is a whole period away again
    return true;
}

// Waits on this connection alone. Every frame from the server (a pong too), and every
// part of one, shows it is alive and restarts the silence limit. The server is pinged
// each in-call period, so a live one is heard from long before the limit, and it hears
// from us even while a long answer is on its way.
struct Channel::Wait
{
    Wait(std::chrono::milliseconds limit, qint64 bufferedNow)
        : silenceLimit(limit)
        , keepalive(keepalivePeriod().count())
        // However they are set, a ping can come back within the limit, and the server
        // hears from us at least once per keepalive period.
        , pingPeriod(std::max<qint64>(1, std::min<qint64>({callPingPeriod().count(), keepalive, limit.count() / 2})))
        , silence(limit)
        , buffered(bufferedNow)
    {
        sincePing.start();
        sinceKeepalive.start();
        waited.start();
    }
    void heard(qint64 bufferedNow)
    {
        silence.setRemainingTime(silenceLimit);
        buffered = bufferedNow;
    }

    const std::chrono::milliseconds silenceLimit;
    const qint64 keepalive;
    const qint64 pingPeriod;
    QDeadlineTimer silence;
    QElapsedTimer sincePing;
    QElapsedTimer sinceKeepalive;
    QElapsedTimer waited;
    BlockedWait blocked;
    qint64 buffered; // bytes the socket held when the server was last heard
};

Channel::Result Channel::await(std::uint64_t id, HRESULT lostCode, std::chrono::milliseconds silenceLimit)
{
    Result result;
    Wait wait(silenceLimit, socket_->bytesAvailable());
    inCall_ = true;
    for (;;) {
        const FrameRead frame = readFrame(*socket_);
        if (frame.status == FrameRead::Broken)
            break;
        if (frame.status == FrameRead::Ready) {
            wait.heard(socket_->bytesAvailable());
            const Taken taken = takeFrame(frame.item, id, result);
            if (taken == Taken::Lost)
                break;
            if (taken == Taken::Answer) {
                inCall_ = false;
                return result;
            }
            continue;
        }
        if (!keepWaiting(wait))
            break;
        waitForBytes(wait);
    }
    inCall_ = false;
    close();
    result.hr = lostCode;
    return result;
}

Channel::Taken Channel::takeFrame(const QCborValue& item, std::uint64_t id, Result& result)
{
    const std::optional<Message> message = parseMessage(item, nullptr);
    if (!message)
        return Taken::Lost;
    if (const auto* reply = std::get_if<Reply>(&*message); reply && reply->id == id) {
        result.hr = reply->hr;
        result.obj = reply->obj;
        result.err = reply->err;
        if (reply->ret.isUndefined())
            return Taken::Answer;
        DecodedVariant decoded = decodeVariant(reply->ret);
        if (decoded.status == DecodedVariant::Malformed)
            return Taken::Lost;
        if (decoded.status == DecodedVariant::BadVarType)
            result.hr = FAILED(result.hr) ? result.hr : DISP_E_BADVARTYPE;
        else
            result.ret = std::move(decoded.value);
        return Taken::Answer;
    }
    if (std::holds_alternative<Ping>(*message) && !send(Pong{}))
        return Taken::Lost;
    return Taken::Other; // a pong, or the late answer of an abandoned call
}

bool Channel::keepWaiting(Wait& wait)
{
    // A large answer on a slow link: its bytes keep coming.
    if (socket_->bytesAvailable() > wait.buffered)
        wait.heard(socket_->bytesAvailable());
    if (!socketConnected() || wait.silence.hasExpired())
        return false;
    if (wait.sincePing.elapsed() >= wait.pingPeriod) {
        if (!send(Ping{}))
            return false;
        wait.sincePing.restart();
    }
    if (wait.sinceKeepalive.elapsed() >= wait.keepalive) {
        // Their event loop is not running meanwhile; their pongs are read later.
        for (Channel* other : liveChannels.channels)
            if (other != this && !other->inCall_)
                other->ping();
        wait.sinceKeepalive.restart();
    }
    return true;
}

void Channel::waitForBytes(Wait& wait)
{
    wait.blocked.tick();
    if (wait.waited.nsecsElapsed() < AwakeWaitNs) {
        socket_->waitForReadyRead(0);
        return;
    }
    const qint64 sleep =
        std::min({wait.pingPeriod - wait.sincePing.elapsed(), wait.keepalive - wait.sinceKeepalive.elapsed(),
                  qint64(remainingMs(wait.silence)) + 1, qint64(wait.blocked.untilDue().count())});
    socket_->waitForReadyRead(int(std::max<qint64>(1, sleep)));
}

Channel::Result Channel::create(const GUID& clsid, const GUID& iid)
{
    const std::uint64_t id = nextId_++;
    if (!send(CreateRequest{id, clsid.toString(), iid.toString()})) {
        close();
        return {RPC_S_SERVER_UNAVAILABLE, 0, {}, {}};
    }
    // A server that takes the connection but stays silent counts as not answering.
    return await(id, RPC_S_SERVER_UNAVAILABLE, connectDeadline());
}

Channel::Result Channel::call(std::uint64_t obj, const GUID& iid, int opnum, const std::vector<Variant>& args)
{
    CallRequest request;
    request.id = nextId_++;
    request.obj = obj;
    request.iid = iid.toString();
    request.opnum = opnum;
    for (const Variant& arg : args) {
        QCborValue encoded;
        if (FAILED(encodeVariant(arg, encoded)))
            return {DISP_E_BADVARTYPE, 0, {}, {}};
        request.args.append(encoded);
    }
    const QByteArray frame = encodeFrame(toCbor(request));
    if (frame.isEmpty())
        return {E_OUTOFMEMORY, 0, {}, {}}; // beyond the frame limit: refused, the connection stays
    if (!sendFrame(frame)) {
        close();
        return {RPC_S_CALL_FAILED, 0, {}, {}};
    }
    return await(request.id, RPC_S_CALL_FAILED, callDeadline());
}

void Channel::release(std::uint64_t obj)
{
    send(ReleaseRequest{obj});
}

void Channel::readWhileIdle()
{
    if (inCall_)
        return;
    for (;;) {
        const FrameRead frame = readFrame(*socket_);
        if (frame.status == FrameRead::Incomplete)
            return;
        const std::optional<Message> message =
            frame.status == FrameRead::Ready ? parseMessage(frame.item, nullptr) : std::nullopt;
        if (!message) {
            close();
            return;
        }
        if (std::holds_alternative<Ping>(*message) && !send(Pong{}))
            close();
    }
}

void Channel::ping()
{
    if (!inCall_ && !send(Ping{}))
        close();
}

} // namespace rpc
