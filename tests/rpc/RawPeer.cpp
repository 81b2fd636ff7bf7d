/*
 * Drives a connection as a bare client, so that single bytes, malformed frames and stalled reading
 * can be tried on a server. One of the two open methods puts a connected socket into device_,
 * local or TLS with a pre-shared key, and the rest works on that. Outgoing bytes go out exactly as
 * given, while incoming ones are parsed by rpc::readFrame. All waiting is blocking and bounded by
 * deadlines, without an event loop.
 */
#include "RawPeer.h"

#include "Frame.h"
#include "TlsSettings.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QSslPreSharedKeyAuthenticator>
#include <QSslSocket>

#include <algorithm>
#include <poll.h>

RawPeer::~RawPeer()
{
    close();
}

bool RawPeer::openLocal(const QString& socketPath, QString* error)
{
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(socketPath);
    if (!socket->waitForConnected(5000)) {
        if (error)
            *error = "local connect: " + socket->errorString();
        return false;
    }
    device_ = std::move(socket);
    return true;
}

bool RawPeer::openTls(const QString& host, quint16 port, const QByteArray& key, QString* error)
{
    auto socket = std::make_unique<QSslSocket>();
    socket->setSslConfiguration(rpc::pskConfiguration());
    QObject context;
    QObject::connect(socket.get(), &QSslSocket::preSharedKeyAuthenticationRequired, &context,
                     [&key](QSslPreSharedKeyAuthenticator* authenticator) {
                         authenticator->setIdentity(rpc::PskIdentity);
                         authenticator->setPreSharedKey(key);
                     });
    socket->connectToHostEncrypted(host, port);
    if (!socket->waitForEncrypted(5000)) {
        if (error)
            *error = "TLS handshake: " + socket->errorString();
        return false;
    }
    // The handler holds key by reference, so it must not outlive this call.
    QObject::disconnect(socket.get(), nullptr, &context, nullptr);
    device_ = std::move(socket);
    return true;
}

bool RawPeer::connected() const
{
    if (auto* local = qobject_cast<QLocalSocket*>(device_.get()))
        return local->state() == QLocalSocket::ConnectedState;
    auto* tcp = qobject_cast<QSslSocket*>(device_.get());
    return tcp && tcp->state() == QAbstractSocket::ConnectedState;
}

void RawPeer::setReading(bool reading)
{
    // For Qt, 0 means an unlimited buffer. With 1 it takes in hardly anything, so unread data
    // backs up in the kernel and then at the sender.
    const qint64 size = reading ? 0 : 1;
    if (auto* local = qobject_cast<QLocalSocket*>(device_.get()))
        local->setReadBufferSize(size);
    else if (auto* tcp = qobject_cast<QSslSocket*>(device_.get()))
        tcp->setReadBufferSize(size);
}

bool RawPeer::waitForArrival(int deadlineMs)
{
    // Bytes Qt has already taken in no longer show on the descriptor, so poll alone would miss
    // them.
    if (device_->bytesAvailable() > 0)
        return true;
    qintptr descriptor = -1;
    if (auto* local = qobject_cast<QLocalSocket*>(device_.get()))
        descriptor = local->socketDescriptor();
    else if (auto* tcp = qobject_cast<QSslSocket*>(device_.get()))
        descriptor = tcp->socketDescriptor();
    pollfd ready{int(descriptor), POLLIN, 0};
    // Polling reads nothing, so the data stays in the kernel. A hang-up also counts as an arrival.
    return descriptor >= 0 && ::poll(&ready, 1, deadlineMs) == 1;
}

void RawPeer::send(const QByteArray& bytes)
{
    if (!connected())
        return;
    device_->write(bytes);
    // A server that refuses early may close while we still write: that is fine.
    QDeadlineTimer deadline(5000);
    while (connected() && device_->bytesToWrite() > 0 && !deadline.hasExpired())
        device_->waitForBytesWritten(50);
}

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
    for (;;) {
        // Reading comes before the connection check, so frames that arrived ahead of a close are
        // still delivered, and a deadline of 0 still gets one try.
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

QCborValue RawPeer::nextFrame(int deadlineMs)
{
    QCborValue item;
    // Broken, closed and silent all give the same undefined value; call next() to tell them apart.
    return next(item, deadlineMs) == Next::Frame ? item : QCborValue();
}

bool RawPeer::waitClosed(int deadlineMs)
{
    const QDeadlineTimer deadline(deadlineMs);
    while (connected() && !deadline.hasExpired()) {
        device_->waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        // Whatever arrives while waiting is discarded.
        device_->readAll();
    }
    return !connected();
}

bool RawPeer::closed()
{
    // A peer that was never opened has no device and counts as closed.
    if (device_)
        device_->readAll();
    return !connected();
}

QByteArray frameOf(const QByteArray& body)
{
    QByteArray frame(4, '\0');
    const quint32 length = quint32(body.size());
    // Lowest byte first: a body of 300 bytes (0x012c) gets the prefix 2c 01 00 00.
    for (int i = 0; i < 4; ++i)
        frame[i] = char((length >> (8 * i)) & 0xff);
    return frame + body;
}

