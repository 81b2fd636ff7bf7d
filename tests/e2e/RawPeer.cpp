/*
 * Carries raw bytes to and from a server over a local or a TLS socket, both held as one QIODevice.
 * open() connects and hands the socket to a RawPeer; send() and next() then do their own waiting
 * in short slices, so they need no running event loop. Where the two socket classes differ, the
 * methods cast device_ back to its real type, so a third kind of device would need a branch in
 * each of them. The free functions build frames to send and put the answers into words.
 */
#include "RawPeer.h"

#include <poll.h>

#include "Frame.h"
#include "KeyFile.h"
#include "RuntimeDirectory.h"
#include "TlsSettings.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QSslPreSharedKeyAuthenticator>
#include <QSslSocket>

RawPeer::RawPeer(std::unique_ptr<QIODevice> device)
    : device_(std::move(device))
{
}

RawPeer::~RawPeer()
{
    close();
}

std::unique_ptr<RawPeer> RawPeer::open(Transport transport, const CalcServer& server, QString* error)
{
    if (transport == Transport::Local) {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(rpc::localSocketPath(CLASS_FernolCalc));
        if (!socket->waitForConnected(5000)) {
            *error = "local connect: " + socket->errorString();
            return nullptr;
        }
        // The constructor is private, so std::make_unique could not call it.
        return std::unique_ptr<RawPeer>(new RawPeer(std::move(socket)));
    }
    const QByteArray key = rpc::readKeyFile(QString::fromLocal8Bit(qgetenv("FERNOL_KEY_FILE")));
    auto socket = std::make_unique<QSslSocket>();
    // The configuration must be in place before connecting, since the handshake uses it.
    socket->setSslConfiguration(rpc::pskConfiguration());
    QObject context;
    QObject::connect(socket.get(), &QSslSocket::preSharedKeyAuthenticationRequired, &context,
                     [&key](QSslPreSharedKeyAuthenticator* authenticator) {
                         authenticator->setIdentity(rpc::PskIdentity);
                         authenticator->setPreSharedKey(key);
                     });
    const QString machine = server.machine();
    socket->connectToHostEncrypted(machine.section(':', 0, 0), machine.section(':', 1).toUShort());
    if (!socket->waitForEncrypted(5000)) {
        *error = "TLS handshake: " + socket->errorString();
        return nullptr;
    }
    // The lambda holds key by reference, and key ends with this function while the socket lives on
    // in the RawPeer, so the connection to it is cut here.
    QObject::disconnect(socket.get(), nullptr, &context, nullptr);
    return std::unique_ptr<RawPeer>(new RawPeer(std::move(socket)));
}

// Only the fully connected state counts; a socket that is still closing gives false.
bool RawPeer::connected() const
{
    if (auto* local = qobject_cast<QLocalSocket*>(device_.get()))
        return local->state() == QLocalSocket::ConnectedState;
    auto* tcp = qobject_cast<QSslSocket*>(device_.get());
    return tcp->state() == QAbstractSocket::ConnectedState;
}

void RawPeer::setReading(bool reading)
{
    // For Qt a size of 0 means no limit. With 1 the socket takes in next to nothing more, so what
    // the server sends piles up in the system's buffers.
    const qint64 size = reading ? 0 : 1;
    if (auto* local = qobject_cast<QLocalSocket*>(device_.get()))
        local->setReadBufferSize(size);
    else if (auto* tcp = qobject_cast<QSslSocket*>(device_.get()))
        tcp->setReadBufferSize(size);
}

bool RawPeer::waitForArrival(int deadlineMs)
{
    // Bytes that Qt has already taken in are invisible to poll, so they are checked first.
    if (device_->bytesAvailable() > 0)
        return true;
    qintptr descriptor = -1;
    if (auto* local = qobject_cast<QLocalSocket*>(device_.get()))
        descriptor = local->socketDescriptor();
    else if (auto* tcp = qobject_cast<QSslSocket*>(device_.get()))
        descriptor = tcp->socketDescriptor();
    pollfd ready{int(descriptor), POLLIN, 0};
    // A timeout gives 0 and an error -1, and both count as no arrival. Poll also wakes when the
    // other side hangs up, so true can mean the end of the connection.
    return descriptor >= 0 && ::poll(&ready, 1, deadlineMs) == 1;
}

void RawPeer::send(const QByteArray& bytes)
{
    if (!connected())
        return;
    device_->write(bytes);
    // A server that refuses early may close while we still write: that is fine.
    QDeadlineTimer deadline(5000);
    // write() may only fill Qt's buffer, so the loop pushes the bytes out. It looks at the
    // connection again at least every 50 ms or so and gives up after 5 seconds if the server does
    // not read.
    while (connected() && device_->bytesToWrite() > 0 && !deadline.hasExpired())
        device_->waitForBytesWritten(50);
}

// abort() drops unsent bytes and does not wait for the other side, so the destructor can call this
// in any state.
void RawPeer::close()
{
    if (auto* local = qobject_cast<QLocalSocket*>(device_.get()))
        local->abort();
    else if (auto* tcp = qobject_cast<QSslSocket*>(device_.get()))
        tcp->abort();
}

RawPeer::Next RawPeer::next(QCborValue& item, int deadlineMs)
{
    QDeadlineTimer deadline(deadlineMs);
    // Reading comes before the connection check, so a frame that arrived just before the server
    // closed is still returned, and Closed comes on a later call. Even a deadline of 0 gets one
    // read.
    for (;;) {
        const rpc::FrameRead read = rpc::readFrame(*device_);
        if (read.status == rpc::FrameRead::Ready) {
            item = read.item;
            return Next::Frame;
        }
        if (read.status == rpc::FrameRead::Broken)
            return Next::Broken;
        if (!connected())
            return Next::Closed;
        if (deadline.hasExpired())
            return Next::Silent;
        device_->waitForReadyRead(50);
    }
}

QByteArray frameOf(const QByteArray& body)
{
    QByteArray frame(4, '\0');
    const quint32 length = quint32(body.size());
    // The lowest byte goes first: a body of 300 bytes, 0x12C, gets the prefix 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        frame[i] = char((length >> (8 * i)) & 0xff);
    return frame + body;
}

QByteArray frameOfMap(const QCborMap& map)
{
    return frameOf(map.toCborValue().toCbor());
}

QByteArray createCalculator()
{
    return frameOfMap({{"v", 1}, {"op", "create"}, {"id", 1}, {"clsid", CLASS_FernolCalc.toString()},
                       {"iid", IID_IFernolCalc.toString()}});
}

// The object number is fixed at 1, so a successful createCalculator must come first on the same
// connection.
QByteArray callOwnObject(qint64 id, int opnum, const QCborArray& args)
{
    return frameOfMap({{"v", 1}, {"op", "call"}, {"id", id}, {"obj", 1}, {"iid", IID_IFernolCalc.toString()},
                       {"opnum", opnum}, {"args", args}});
}

QByteArray pingFrame()
{
    return frameOfMap({{"v", 1}, {"op", "ping"}});
}

QString nextOn(RawPeer& peer, int deadlineMs, QCborMap* reply)
{
    QCborValue item;
    switch (peer.next(item, deadlineMs)) {
    case RawPeer::Next::Closed:
        return QStringLiteral("closed");
    case RawPeer::Next::Silent:
        return QStringLiteral("silence");
    case RawPeer::Next::Broken:
        return QStringLiteral("broken");
    case RawPeer::Next::Frame:
        break;
    }
    // An item that is not a map becomes an empty one, which ends up as "reply 0".
    const QCborMap map = item.toMap();
    if (reply)
        *reply = map;
    if (map.value("op").toString() == QLatin1String("pong"))
        return QStringLiteral("pong");
    if (map.value("hr").toInteger() != 0)
        return QStringLiteral("failure %1").arg(map.value("hr").toInteger());
    return QStringLiteral("reply %1").arg(map.value("id").toInteger());
}

QCborValue valueOf(const QCborMap& reply)
{
    return reply.value("ret").toArray().at(1);
}
