#include "BusyRefusal.h"

#include "FlushNow.h"
#include "Frame.h"
#include "HResult.h"
#include "Message.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QLocalSocket>
#include <QTimer>

#include <chrono>

namespace rpc {
namespace {

// Long enough for a client's first request to come after its connection; closing
// before it came could make the system throw the answer away (a TCP reset).
constexpr std::chrono::milliseconds RequestWindow(1000);

void closeSocket(QIODevice& socket)
{
    if (auto* local = qobject_cast<QLocalSocket*>(&socket))
        local->disconnectFromServer();
    else if (auto* tcp = qobject_cast<QAbstractSocket*>(&socket))
        tcp->disconnectFromHost();
}

} // namespace

void BusyRefusal::answer(QIODevice& socket, const QString& reason)
{
    // Every connection's first request has call id 1.
    Reply reply;
    reply.id = 1;
    reply.hr = ole::RPC_S_SERVER_TOO_BUSY;
    reply.err = ErrorFields{reason, QCoreApplication::applicationName(), QString(), QString(), 0};
    socket.write(encodeFrame(toCbor(reply)));
    flushNow(socket);
}

BusyRefusal::BusyRefusal(std::unique_ptr<QIODevice> socket, const QString& reason, QObject* parent)
    : QObject(parent), socket_(std::move(socket))
{
    answer(*socket_, reason);
    // Whatever the peer sends is its request: it has the answer before it, so the
    // connection may go.
    connect(socket_.get(), &QIODevice::readyRead, this, [this] {
        socket_->readAll();
        finish();
    });
    if (auto* local = qobject_cast<QLocalSocket*>(socket_.get()))
        connect(local, &QLocalSocket::disconnected, this, &BusyRefusal::finish);
    else if (auto* tcp = qobject_cast<QAbstractSocket*>(socket_.get()))
        connect(tcp, &QAbstractSocket::disconnected, this, &BusyRefusal::finish);
    QTimer::singleShot(RequestWindow, this, &BusyRefusal::finish);
}

BusyRefusal::~BusyRefusal()
{
    disconnect(socket_.get(), nullptr, this, nullptr);
    closeSocket(*socket_);
}

void BusyRefusal::finish()
{
    if (finished_)
        return;
    finished_ = true;
    deleteLater();
}

} // namespace rpc
