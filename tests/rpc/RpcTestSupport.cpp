/*
 * Runs an rpc endpoint on a thread of its own and gives tests ways to reach it: through the
 * class's interface, or as a raw peer. startAndWait returns once run has opened both listeners and
 * published the port and the endpoint pointer, so it must come before sessionCount and the two
 * reading calls. Those post lambdas to the endpoint's thread, which handles them between events.
 */
#include "RpcTestSupport.h"

#include "Activation.h"
#include "OleErrors.h"

#include <QCoreApplication>

#include "RuntimeDirectory.h"

ServerThread::~ServerThread()
{
    // A serving loop must have been ended by now: quit stops the event loop only, and wait would
    // block for as long as servingReading_ stays true.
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
        // Whatever arrive sends reaches the system while this thread is held here, before the
        // single processEvents. The semaphores live on the caller's stack, so the loop after begun
        // must not touch them: the caller may have returned.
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

bool openTestPeer(RawPeer& peer, const QString& transport, quint16 port, const QByteArray& key)
{
    if (transport == QLatin1String("local"))
        return peer.openLocal(rpc::localSocketPath(CLSID_Test));
    return peer.openTls(QStringLiteral("127.0.0.1"), port, key);
}

std::pair<ole::HRESULT, QString> oleErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const ole::EOleSysError& e) {
        return {e.ErrorCode, QString::fromStdString(e.what())};
    }
    return {ole::S_OK, QStringLiteral("(nothing thrown)")};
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
