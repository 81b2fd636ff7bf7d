#include "RpcTestSupport.h"

#include "Activation.h"
#include "TlsSettings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QSslPreSharedKeyAuthenticator>
#include <QSslSocket>

#include "RuntimeDirectory.h"

ServerThread::~ServerThread()
{
    quit();
    wait();
}

void ServerThread::startAndWait()
{
    start();
    ready_.acquire();
}

void ServerThread::run()
{
    rpc::Endpoint endpoint;
    endpoint.listenLocal(CLSID_Test);
    endpoint.listenTcp(QStringLiteral("127.0.0.1:0"), keyFile_);
    port_ = endpoint.tcpPort();
    endpoint_ = &endpoint;
    ready_.release();
    exec();
    endpoint_ = nullptr;
}

int ServerThread::sessionCount()
{
    int count = -1;
    QMetaObject::invokeMethod(endpoint_, [&] { count = endpoint_->sessionCount(); }, Qt::BlockingQueuedConnection);
    return count;
}

void ServerThread::serveReading()
{
    QSemaphore begun;
    servingReading_ = true;
    QMetaObject::invokeMethod(endpoint_, [this, &begun] {
        begun.release();
        while (servingReading_) {
            endpoint_->serveReading();
            QThread::usleep(50);
        }
    }, Qt::QueuedConnection);
    begun.acquire();
}

void ServerThread::dispatchOnceThenServeReading(const std::function<void()>& arrive)
{
    QSemaphore held, arrived, begun;
    servingReading_ = true;
    QMetaObject::invokeMethod(endpoint_, [&, this] {
        held.release();
        arrived.acquire();
        QCoreApplication::processEvents();
        begun.release();
        while (servingReading_) {
            endpoint_->serveReading();
            QThread::usleep(50);
        }
    }, Qt::QueuedConnection);
    held.acquire();
    arrive();
    arrived.release();
    begun.acquire();
}

bool RawConnection::open(const QString& transport, quint16 port, const QByteArray& key)
{
    if (transport == QLatin1String("local")) {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(rpc::localSocketPath(CLSID_Test));
        if (!socket->waitForConnected(5000))
            return false;
        socket_ = std::move(socket);
        return true;
    }
    auto socket = std::make_unique<QSslSocket>();
    socket->setSslConfiguration(rpc::pskConfiguration());
    QObject context;
    QObject::connect(socket.get(), &QSslSocket::preSharedKeyAuthenticationRequired, &context,
                     [&](QSslPreSharedKeyAuthenticator* a) {
                         a->setIdentity(rpc::PskIdentity);
                         a->setPreSharedKey(key);
                     });
    socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    if (!socket->waitForEncrypted(5000))
        return false;
    socket_ = std::move(socket);
    return true;
}

bool RawConnection::connected() const
{
    if (auto* local = qobject_cast<QLocalSocket*>(socket_.get()))
        return local->state() == QLocalSocket::ConnectedState;
    auto* tcp = qobject_cast<QSslSocket*>(socket_.get());
    return tcp && tcp->state() == QAbstractSocket::ConnectedState;
}

void RawConnection::write(const QByteArray& bytes)
{
    socket_->write(bytes);
    if (auto* local = qobject_cast<QLocalSocket*>(socket_.get()))
        local->waitForBytesWritten(5000);
    else
        static_cast<QSslSocket*>(socket_.get())->waitForBytesWritten(5000);
}

QCborValue RawConnection::nextFrame(int waitMs)
{
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        const rpc::FrameRead frame = rpc::readFrame(*socket_);
        if (frame.status == rpc::FrameRead::Ready)
            return frame.item;
        if (frame.status == rpc::FrameRead::Broken || !connected() || deadline.hasExpired())
            return {};
        socket_->waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
}

bool RawConnection::waitClosed(int waitMs)
{
    const QDeadlineTimer deadline(waitMs);
    while (connected() && !deadline.hasExpired()) {
        socket_->waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        socket_->readAll();
    }
    return !connected();
}

bool RawConnection::closed()
{
    socket_->readAll();
    return !connected();
}

ole::ComPtr<ITest> createTest(const QString& transport, quint16 port)
{
    const ole::ComPtr<ole::IUnknown> object =
        transport == QLatin1String("local")
            ? rpc::createLocal(CLSID_Test, IID_ITest)
            : rpc::createRemote(QStringLiteral("127.0.0.1:%1").arg(port), CLSID_Test, IID_ITest);
    return object.as<ITest>();
}

QByteArray framedItem(const QCborValue& item)
{
    return rpc::encodeFrame(item);
}
