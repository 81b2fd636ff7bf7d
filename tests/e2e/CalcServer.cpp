/*
 * Brings up a server on one transport and holds the constructor until the server answers, ends or
 * the wait runs out. With byActivation it only registers the server and waits for nothing. A
 * failed step leaves its reason in error_, so a test checks ready() before it calls create().
 */
#include "CalcServer.h"

#include "OleErrors.h"
#include "ServerLock.h"
#include "RuntimeDirectory.h"

#include <QLocalSocket>
#include <QTest>

CalcServer::CalcServer(ServerSandbox& sandbox, Transport transport, bool byActivation, const QStringList& options)
    : sandbox_(sandbox)
    , transport_(transport)
{
    if (transport == Transport::Local) {
        int exitCode = -1;
        QString output;
        if (!sandbox.run({"-RegServer"}, &exitCode, &output) || exitCode != 0) {
            error_ = "-RegServer failed: " + output;
            return;
        }
        if (byActivation)
            return;
        process_ = sandbox.start(QStringList{"-Embedding"} + options);
    } else {
        const QString keyFile = sandbox.newKeyFile("access.key");
        if (keyFile.isEmpty()) {
            error_ = "no key file";
            return;
        }
        qputenv("FERNOL_KEY_FILE", keyFile.toLocal8Bit());
        // machine() reads port_, so the port must be chosen before the argument list is built.
        port_ = ServerSandbox::freePort();
        process_ = sandbox.start(QStringList{"--listen", machine(), "--key-file", keyFile} + options);
    }
    // A server that has ended also stops the poll, so a failed start does not cost the whole
    // deadline; the state is tested again below to tell the two outcomes apart.
    const bool answers = pollUntil([this] {
        if (process_->state() == QProcess::NotRunning)
            return true;
        if (transport_ == Transport::Local)
            return serverAnswers();
        try {
            ole::ComPtr<IFernolCalc> probe = create();
            return true;
        } catch (const ole::EOleSysError&) {
            // The server may not be listening yet, so an error here means another try.
            return false;
        }
    });
    if (!answers || process_->state() == QProcess::NotRunning)
        error_ = "server did not answer: " + QString::fromLocal8Bit(process_->readAll());
}

QString CalcServer::machine() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port_);
}

ole::ComPtr<IFernolCalc> CalcServer::create() const
{
    if (transport_ == Transport::Local)
        return CoFernolCalc::Create();
    return CoFernolCalc::CreateRemote(machine());
}

bool serverGone()
{
    return rpc::ServerLock::tryAcquire(rpc::serverLockPath(CLASS_FernolCalc)) != nullptr;
}

bool serverAnswers()
{
    QLocalSocket socket;
    // A bare connection creates no object, and a failed try takes at most about 200 ms, so a poll
    // can repeat it.
    socket.connectToServer(rpc::localSocketPath(CLASS_FernolCalc));
    return socket.waitForConnected(200);
}

void AddTransportRows()
{
    QTest::addColumn<Transport>("transport");
    QTest::newRow("local") << Transport::Local;
    QTest::newRow("tcp") << Transport::Tcp;
}
