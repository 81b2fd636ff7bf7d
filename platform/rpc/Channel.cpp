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
Channel::Result Channel::await(std::uint64_t id, HRESULT lostCode, std::chrono::milliseconds silenceLimit)
{
    Result result;
    // However they are set, a ping can come back within the limit, and the server hears
    // from us at least once per keepalive period.
    const qint64 keepalive = keepalivePeriod().count();
    const qint64 pingPeriod =
        std::max<qint64>(1, std::min<qint64>({callPingPeriod().count(), keepalive, silenceLimit.count() / 2}));
    QDeadlineTimer silence(silenceLimit);
    QElapsedTimer sincePing;
    sincePing.start();
    QElapsedTimer sinceKeepalive;
    sinceKeepalive.start();
    QElapsedTimer waited;
    waited.start();
    BlockedWait blocked;
    qint64 buffered = socket_->bytesAvailable();
    inCall_ = true;
    auto fail = [&] {
        inCall_ = false;
        close();
        result.hr = lostCode;
        return result;
    };
    auto heard = [&] { silence.setRemainingTime(silenceLimit); };
    for (;;) {
        const FrameRead frame = readFrame(*socket_);
        if (frame.status == FrameRead::Broken)
            return fail();
        if (frame.status == FrameRead::Ready) {
            heard();
            buffered = socket_->bytesAvailable();
            const std::optional<Message> message = parseMessage(frame.item, nullptr);
            if (!message)
                return fail();
            if (const auto* reply = std::get_if<Reply>(&*message); reply && reply->id == id) {
                result.hr = reply->hr;
                result.obj = reply->obj;
                result.err = reply->err;
                if (!reply->ret.isUndefined()) {
                    DecodedVariant decoded = decodeVariant(reply->ret);
                    if (decoded.status == DecodedVariant::Malformed)
                        return fail();
                    if (decoded.status == DecodedVariant::BadVarType)
                        result.hr = FAILED(result.hr) ? result.hr : DISP_E_BADVARTYPE;
                    else
                        result.ret = std::move(decoded.value);
                }
                inCall_ = false;
                return result;
            }
            if (std::holds_alternative<Ping>(*message) && !send(Pong{}))
                return fail();
            continue; // a pong, or the late answer of an abandoned call
        }
        // A large answer on a slow link: its bytes keep coming.
        if (socket_->bytesAvailable() > buffered) {
            heard();
            buffered = socket_->bytesAvailable();
        }
        if (!socketConnected() || silence.hasExpired())
            return fail();
        if (sincePing.elapsed() >= pingPeriod) {
            if (!send(Ping{}))
                return fail();
            sincePing.restart();
        }
        if (sinceKeepalive.elapsed() >= keepalive) {
            // Their event loop is not running meanwhile; their pongs are read later.
            for (Channel* other : liveChannels.channels)
                if (other != this && !other->inCall_)
                    other->ping();
            sinceKeepalive.restart();
        }
        blocked.tick();
        if (waited.nsecsElapsed() < AwakeWaitNs) {
            socket_->waitForReadyRead(0);
            continue;
        }
        const qint64 sleep = std::min({pingPeriod - sincePing.elapsed(), keepalive - sinceKeepalive.elapsed(),
                                       qint64(remainingMs(silence)) + 1, qint64(blocked.untilDue().count())});
        socket_->waitForReadyRead(int(std::max<qint64>(1, sleep)));
    }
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
