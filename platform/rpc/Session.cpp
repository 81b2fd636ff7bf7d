#include "Session.h"

#include "ClassObjects.h"
#include "CommutingChanges.h"
#include "Dispatch.h"
#include "ErrorInfo.h"
#include "FlushNow.h"
#include "Frame.h"
#include "OleErrors.h"
#include "OrphanNotice.h"
#include "ReadingCalls.h"
#include "Slots.h"
#include "StubRegistry.h"
#include "Timeouts.h"
#include "VarArray.h"
#include "VariantCodec.h"

#include <QAbstractSocket>
#include <QLocalSocket>
#include <QSslSocket>
#include <QtEndian>

#include <algorithm>
#include <utility>

namespace rpc {

using namespace ole;

namespace {

ErrorFields toFields(const ErrorInfo& info)
{
    ErrorFields f;
    f.description = QString::fromStdString(info.description);
    f.source = QString::fromStdString(info.source);
    f.guid = info.guid.isNull() ? QString() : info.guid.toString();
    f.helpFile = QString::fromStdString(info.helpFile);
    f.helpContext = std::int32_t(info.helpContext);
    return f;
}

// TLS keeps what it has encrypted in a buffer of its own.
qint64 unsentBytes(const QIODevice& device)
{
    if (const auto* tls = qobject_cast<const QSslSocket*>(&device))
        return tls->bytesToWrite() + tls->encryptedBytesToWrite();
    return device.bytesToWrite();
}

// What the socket takes from the system while it is not read: the socket stops taking
// more once it holds this, so a peer that does not read its replies is not read either.
void limitReading(QIODevice& device, bool limited)
{
    const qint64 size = limited ? 1 : 0;
    if (auto* local = qobject_cast<QLocalSocket*>(&device))
        local->setReadBufferSize(size);
    else if (auto* tcp = qobject_cast<QAbstractSocket*>(&device))
        tcp->setReadBufferSize(size);
}

// An interface the session can serve: IUnknown, IDispatch, or one with a stub.
bool servable(const GUID& iid)
{
    return iid == IID_IUnknown || iid == IID_IDispatch || findStub(iid);
}

// Reply fields of a slot's value: nothing when it fails and leaves no value;
// DISP_E_BADVARTYPE for a value the wire cannot carry.
void encodeReturn(const Variant& ret, bool sendRet, Reply& reply)
{
    if (FAILED(reply.hr)) {
        if (const std::optional<ErrorInfo> info = GetErrorInfo())
            reply.err = toFields(*info);
        if (ret.isEmpty())
            sendRet = false;
    }
    if (!sendRet)
        return;
    if (carriedArray(ret)) {
        reply.retArray = ret; // shares the bytes: they are written once, into the frame
        return;
    }
    QCborValue encoded;
    if (FAILED(encodeVariant(ret, encoded))) {
        reply.hr = DISP_E_BADVARTYPE;
        reply.err.reset();
    } else {
        reply.ret = encoded;
    }
}

// Slots 3, 5 and 6: late binding, with the arguments as docs/protocol.md lays them out.
HRESULT callDispatchSlot(IDispatch& dispatch, int opnum, std::vector<Variant>& args, Variant& ret)
{
    if (opnum == SlotGetTypeInfoCount) {
        std::uint32_t count = 0;
        const HRESULT hr = args.empty() ? dispatch.GetTypeInfoCount(&count) : DISP_E_BADPARAMCOUNT;
        ret = Variant::fromUI4(count);
        return hr;
    }
    if (opnum == SlotGetIDsOfNames) {
        QStringList names;
        for (const Variant& name : args)
            if (name.vt() == VT_BSTR)
                names << name.bstr();
        if (names.isEmpty() || names.size() != qsizetype(args.size()))
            return E_INVALIDARG;
        std::vector<DISPID> ids;
        const HRESULT hr = dispatch.GetIDsOfNames(names, &ids);
        if (!ids.empty()) {
            Variant list = VarArrayCreate({0, std::int32_t(ids.size()) - 1}, VT_I4);
            VarArrayLockGuard guard(list);
            for (std::size_t i = 0; i < ids.size(); ++i)
                qToLittleEndian<qint32>(ids[i], guard.data() + 4 * i);
            ret = list;
        }
        return hr;
    }
    // Invoke: dispatch id, flags, then the member's arguments
    const std::optional<InvokeHeader> header = readInvokeHeader(args);
    if (!header)
        return E_INVALIDARG;
    args.erase(args.begin(), args.begin() + 2);
    constexpr std::uint32_t noIndex = 0xFFFFFFFF;
    std::uint32_t argErr = noIndex;
    const HRESULT hr = dispatch.Invoke(header->dispId, header->flags, args, &ret, nullptr, &argErr);
    if (FAILED(hr))
        ret = argErr == noIndex ? Variant() : Variant::fromUI4(argErr);
    return hr;
}

} // namespace

Session::Session(std::unique_ptr<QIODevice> socket, QObject* parent) : QObject(parent), socket_(std::move(socket))
{
    connect(socket_.get(), &QIODevice::readyRead, this, &Session::scheduleRead);
    connect(socket_.get(), &QIODevice::bytesWritten, this, &Session::outputProgressed);
    if (auto* tls = qobject_cast<QSslSocket*>(socket_.get()))
        connect(tls, &QSslSocket::encryptedBytesWritten, this, &Session::outputProgressed);
    if (auto* local = qobject_cast<QLocalSocket*>(socket_.get()))
        connect(local, &QLocalSocket::disconnected, this, &Session::peerClosed);
    else if (auto* tcp = qobject_cast<QAbstractSocket*>(socket_.get()))
        connect(tcp, &QAbstractSocket::disconnected, this, &Session::peerClosed);

    lastTraffic_.start();
    keepalive_.setInterval(keepalivePeriod());
    connect(&keepalive_, &QTimer::timeout, this, &Session::checkKeepalive);
    keepalive_.start();
    // Bytes may have arrived before this session existed (with the handshake).
    scheduleRead();
}

// The socket emits readyRead again only once its slot has returned: served from within
// the slot, a member that runs its own event loop (a modal box) would leave every later
// frame of its connection unread, pings included, until it returned.
void Session::scheduleRead()
{
    if (readPosted_)
        return;
    readPosted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            readPosted_ = false;
            readPending();
        },
        Qt::QueuedConnection);
}

Session::~Session()
{
    finishedSent_ = true;
    // The server is going down: nothing to tell about the objects it drops.
    endSession(false);
}

// Output that moves means a peer that reads: it is not silent, and once its last
// reply is out its requests are read again.
void Session::outputProgressed()
{
    lastTraffic_.restart();
    if (!draining_ || ended_ || unsentBytes() > 0)
        return;
    draining_ = false;
    limitReading(*socket_, false);
    scheduleRead();
}

qint64 Session::unsentBytes() const
{
    return ended_ ? 0 : rpc::unsentBytes(*socket_);
}

void Session::readPending()
{
    if (ended_ || sending_ || draining_)
        return;
    ++depth_;
    if (!readingOnly_)
        serveHeld();
    while (!ended_) {
        if (unsentBytes() > 0) {
            // The peer has not taken its last reply: its next requests wait in the system.
            draining_ = true;
            limitReading(*socket_, true);
            break;
        }
        if (socket_->bytesAvailable() > 0)
            lastTraffic_.restart();
        const FrameRead frame = readFrame(*socket_);
        if (frame.status == FrameRead::Incomplete)
            break;
        // Frames already taken off the system behind this one bring no readyRead: a
        // member that runs its own event loop (a modal box) serves them through the
        // posted read, as it serves frames that arrive meanwhile.
        if (socket_->bytesAvailable() > 0)
            scheduleRead();
        Held request;
        if (frame.status == FrameRead::Ready)
            request = readRequest(parseMessage(frame.item, nullptr));
        if (readingOnly_) {
            const AtOnce atOnce = request ? servesAtOnce(*request) : AtOnce::No;
            if (atOnce == AtOnce::No) {
                const bool broken = !request;
                hold(std::move(request));
                if (broken)
                    break;
                continue;
            }
            changedAtOnce_ = changedAtOnce_ || atOnce == AtOnce::Change;
        }
        if (!serveOne(request))
            break;
    }
    --depth_;
    finishIfIdle();
}

bool Session::serveReading()
{
    if (ended_ || sending_)
        return holding();
    readingOnly_ = true;
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave{readingOnly_};
    // What the system holds for the socket is read now; its readyRead serves it. Frames
    // already buffered are served too.
    socket_->waitForReadyRead(0);
    readPending();
    // A change served here came with no event, and the idle handler waits for one after
    // a job: the posted read is that event, so a job this change queued is taken.
    if (std::exchange(changedAtOnce_, false))
        scheduleRead();
    return holding();
}

bool Session::hasBufferedInput() const
{
    return !ended_ && socket_->bytesAvailable() > 0;
}

qintptr Session::descriptor() const
{
    if (const auto* local = qobject_cast<const QLocalSocket*>(socket_.get()))
        return local->socketDescriptor();
    if (const auto* tcp = qobject_cast<const QAbstractSocket*>(socket_.get()))
        return tcp->socketDescriptor();
    return -1;
}

bool Session::isLocal() const
{
    return qobject_cast<const QLocalSocket*>(socket_.get()) != nullptr;
}

Session::Held Session::readRequest(std::optional<Message> message)
{
    if (!message)
        return std::nullopt;
    Request request{std::move(*message), {}};
    if (const auto* call = std::get_if<CallRequest>(&request.message)) {
        request.call.iid = GUID::fromString(call->iid);
        request.call.args.reserve(call->args.size());
        for (const QCborValue& item : call->args) {
            DecodedVariant decoded = decodeVariant(item);
            request.call.status = std::max(request.call.status, decoded.status);
            request.call.args.push_back(std::move(decoded.value));
        }
    }
    return request;
}

Session::AtOnce Session::servesAtOnce(const Request& request) const
{
    const Message& message = request.message;
    if (std::holds_alternative<Ping>(message) || std::holds_alternative<Pong>(message))
        return AtOnce::Reading;
    if (!held_.empty())
        return AtOnce::No;
    if (const auto* create = std::get_if<CreateRequest>(&message)) {
        const std::optional<GUID> clsid = GUID::fromString(create->clsid);
        return clsid && GUID::fromString(create->iid)
                       && commutesWithWorkInFlight({.kind = Change::Kind::Create, .id = *clsid})
                   ? AtOnce::Change
                   : AtOnce::No;
    }
    if (const auto* release = std::get_if<ReleaseRequest>(&message)) {
        const auto found = objects_.find(release->obj);
        if (found == objects_.end()) // nothing to do
            return AtOnce::Reading;
        return commutesWithWorkInFlight({.kind = Change::Kind::Release, .object = found->second.identity})
                   ? AtOnce::Change
                   : AtOnce::No;
    }
    const auto* call = std::get_if<CallRequest>(&message);
    return call ? callServesAtOnce(*call, request.call) : AtOnce::No;
}

Session::AtOnce Session::callServesAtOnce(const CallRequest& request, const CallArguments& call) const
{
    if (!call.iid || call.status != DecodedVariant::Ok)
        return AtOnce::No; // its error comes in its turn
    if (isReadingCall(*call.iid, request.opnum, call.args))
        return AtOnce::Reading;
    const auto found = objects_.find(request.obj);
    // An object never handed out here, or asked for another interface, gets its error
    // at once, as it would later.
    if (found == objects_.end() || found->second.iid != *call.iid)
        return AtOnce::Reading;
    return commutesWithWorkInFlight({.kind = Change::Kind::Call,
                                     .object = found->second.identity,
                                     .id = *call.iid,
                                     .opnum = request.opnum,
                                     .args = &call.args})
               ? AtOnce::Change
               : AtOnce::No;
}

void Session::hold(Held request)
{
    held_.push_back(std::move(request));
    scheduleRead();
}

void Session::serveHeld()
{
    while (!held_.empty() && !ended_) {
        Held request = std::move(held_.front());
        held_.pop_front();
        serveOne(request);
    }
}

// False when the session ends over it.
bool Session::serveOne(Held& request)
{
    bool served = false;
    try {
        served = request && serve(*request);
    } catch (const std::exception&) { // out of memory and the like: this connection goes
    }
    if (!served)
        endWhenAllowed();
    return served;
}

void Session::endWhenAllowed()
{
    if (readingOnly_)
        hold(std::nullopt);
    else
        end();
}

void Session::peerClosed()
{
    // What it sent before it closed is served first, as it would have been: its last
    // frames may still wait for the posted read.
    readPending();
    if (readingOnly_) {
        hold(std::nullopt);
        return;
    }
    end();
}

// False when the peer broke the protocol: the connection ends.
bool Session::serve(Request& incoming)
{
    const Message& message = incoming.message;
    if (const auto* request = std::get_if<CreateRequest>(&message)) {
        if (!GUID::fromString(request->clsid) || !GUID::fromString(request->iid))
            return false;
        send(create(*request));
        return true;
    }
    if (const auto* request = std::get_if<CallRequest>(&message)) {
        Reply reply;
        reply.id = request->id;
        if (!call(*request, incoming.call, reply))
            return false;
        send(reply);
        return true;
    }
    if (const auto* request = std::get_if<ReleaseRequest>(&message)) {
        release(request->obj);
        return true;
    }
    if (std::holds_alternative<Ping>(message)) {
        send(Pong{});
        return true;
    }
    return std::holds_alternative<Pong>(message); // a reply has no business here
}

Reply Session::create(const CreateRequest& request)
{
    Reply reply;
    reply.id = request.id;
    const GUID clsid = *GUID::fromString(request.clsid);
    const GUID iid = *GUID::fromString(request.iid);
    const ObjectFactory factory = findClassObject(clsid);
    if (!factory) {
        reply.hr = REGDB_E_CLASSNOTREG;
        return reply;
    }
    if (!servable(iid)) {
        reply.hr = E_NOINTERFACE;
        return reply;
    }
    ComPtr<IUnknown> object;
    try {
        object = factory();
    } catch (...) {
        reply.hr = HandleSafeCallException(std::current_exception(), GUID_NULL, {});
        ClearErrorInfo();
        return reply;
    }
    reply.hr = object ? queryAndKeep(*object, iid, reply.obj) : E_UNEXPECTED;
    if (SUCCEEDED(reply.hr))
        reply.hr = S_OK;
    return reply;
}

HRESULT Session::queryAndKeep(IUnknown& object, const GUID& iid, std::uint64_t& obj)
{
    void* pointer = nullptr;
    const HRESULT hr = object.QueryInterface(iid, &pointer);
    if (FAILED(hr))
        return hr;
    if (!pointer)
        return E_NOINTERFACE;
    obj = keep(ComPtr<IUnknown>::attach(static_cast<IUnknown*>(pointer)), iid);
    return hr;
}

std::uint64_t Session::keep(ComPtr<IUnknown> object, const GUID& iid)
{
    const std::uint64_t id = nextObj_++;
    // Valid as long as the entry holds the object.
    IUnknown* identity = object.as<IUnknown>().get();
    sessionHolds(identity);
    objects_[id] = {std::move(object), iid, identity};
    return id;
}

bool Session::call(const CallRequest& request, CallArguments& call, Reply& reply)
{
    if (!call.iid || call.status == DecodedVariant::Malformed)
        return false;
    const auto found = objects_.find(request.obj);
    if (found == objects_.end()) {
        reply.hr = RPC_E_DISCONNECTED; // never handed out here: perhaps another session's
        return true;
    }
    if (found->second.iid != *call.iid) {
        reply.hr = E_NOINTERFACE;
        return true;
    }
    if (call.status == DecodedVariant::BadVarType) {
        reply.hr = DISP_E_BADVARTYPE;
        return true;
    }
    // Held here too: a release or the session's end while the call pumps must not free it.
    const ComPtr<IUnknown> object = found->second.object;
    const GUID objectIid = found->second.iid;
    Variant ret;
    bool sendRet = true;
    ClearErrorInfo();
    try {
        sendRet = serveSlot(object, objectIid, request.opnum, call.args, ret, reply);
    } catch (...) {
        reply.hr = HandleSafeCallException(std::current_exception(), objectIid, {});
    }
    encodeReturn(ret, sendRet, reply);
    return true;
}

bool Session::serveSlot(const ComPtr<IUnknown>& object, const GUID& iid, int opnum, std::vector<Variant>& args,
                        Variant& ret, Reply& reply)
{
    if (opnum == SlotQueryInterface) {
        reply.hr = queryInterfaceSlot(*object, args, reply.obj);
        return false;
    }
    if (opnum == SlotAddRef || opnum == SlotRelease || opnum == SlotGetTypeInfo) {
        reply.hr = E_NOTIMPL; // counts stay with the proxy; type information does not travel
        return false;
    }
    if (opnum < FirstOwnSlot) {
        const ComPtr<IDispatch> dispatch = object.as<IDispatch>();
        reply.hr = dispatch ? callDispatchSlot(*dispatch, opnum, args, ret) : E_NOINTERFACE;
    } else if (const Stub stub = findStub(iid)) {
        reply.hr = stub(object.get(), opnum, args, ret);
    } else {
        reply.hr = E_NOTIMPL;
    }
    return true;
}

HRESULT Session::queryInterfaceSlot(IUnknown& object, const std::vector<Variant>& args, std::uint64_t& obj)
{
    std::optional<GUID> wanted;
    if (args.size() == 1 && args[0].vt() == VT_BSTR)
        wanted = GUID::fromString(args[0].bstr());
    if (!wanted)
        return E_INVALIDARG;
    if (!servable(*wanted))
        return E_NOINTERFACE;
    return queryAndKeep(object, *wanted, obj);
}

void Session::release(std::uint64_t obj)
{
    const auto found = objects_.find(obj);
    if (found == objects_.end())
        return;
    Entry entry = std::move(found->second);
    objects_.erase(found);
    sessionDrops(entry.identity);
    // entry goes here: the object may run code of its own as it dies
}

void Session::send(const Message& message)
{
    if (ended_)
        return;
    const QByteArray frame = encodeMessageFrame(message);
    if (frame.isEmpty()) { // a result beyond the frame limit
        if (const auto* reply = std::get_if<Reply>(&message)) {
            Reply refused;
            refused.id = reply->id;
            refused.hr = E_OUTOFMEMORY;
            send(refused);
        }
        return;
    }
    // Flushing TLS also reads, and reports what it read at once: the loop in readPending
    // or the posted read serves that, not a read nested in this send.
    sending_ = true;
    socket_->write(frame);
    flushNow(*socket_);
    sending_ = false;
    const qint64 unsent = unsentBytes();
    if (unsent > MaxUnsentBytes)
        endWhenAllowed();
    else if (unsent > 0)
        emit outputWaiting(this);
}

void Session::checkKeepalive()
{
    if (ended_ || depth_ > 0)
        return;
    // A peer that does not take its replies is judged by them: its requests wait.
    if (!draining_ && socket_->bytesAvailable() > 0) {
        readPending();
        return;
    }
    if (lastTraffic_.elapsed() < 3 * keepalive_.interval())
        return;
    // After a long handler that did not pump, the peer's pings may still sit in the
    // system's buffer: fetch them before judging the peer silent.
    socket_->waitForReadyRead(0);
    if (!ended_ && lastTraffic_.elapsed() >= 3 * keepalive_.interval())
        end();
}

void Session::end()
{
    endSession(true);
}

void Session::endSession(bool tellOrphans)
{
    if (ended_)
        return;
    ended_ = true;
    keepalive_.stop();
    disconnect(socket_.get(), nullptr, this, nullptr);
    if (auto* local = qobject_cast<QLocalSocket*>(socket_.get()))
        local->abort();
    else if (auto* tcp = qobject_cast<QAbstractSocket*>(socket_.get()))
        tcp->abort();
    std::map<std::uint64_t, Entry> held = std::move(objects_);
    objects_.clear();
    // Kept alive through the notice, which may drop what else holds them.
    std::vector<ComPtr<IUnknown>> orphans;
    for (const auto& [id, entry] : held)
        if (sessionDrops(entry.identity) && tellOrphans)
            orphans.push_back(entry.object.as<IUnknown>());
    held.clear();
    for (const ComPtr<IUnknown>& orphan : orphans)
        noticeOrphan(*orphan);
    orphans.clear();
    finishIfIdle();
}

void Session::finishIfIdle()
{
    if (ended_ && depth_ == 0 && !finishedSent_) {
        finishedSent_ = true;
        emit finished(this);
    }
}

} // namespace rpc
