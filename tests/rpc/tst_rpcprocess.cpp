#include "Activation.h"
#include "BlockedWait.h"
#include "Channel.h"
#include "ClassRegistry.h"
#include "KeyFile.h"
#include "OleErrors.h"
#include "RpcTestSupport.h"
#include "RuntimeDirectory.h"
#include "TestInterface.h"
#include "TlsSettings.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace ole;

namespace {

// QStringLiteral accepts only a string literal, so the build must define RPC_TESTSERVER with its
// quotes.
const QString TestServer = QStringLiteral(RPC_TESTSERVER);

void registerServer(const GUID& clsid, const QString& command)
{
    ClassRegistry().setDefaultValue(QStringLiteral("CLSID\\%1\\LocalServer32").arg(clsid.toString()), command);
}

// Probes by really connecting, for up to 500 ms, because a socket file alone does not prove a live
// server. The channel is a local, so this reference to it is dropped on return.
bool serverAnswers()
{
    std::shared_ptr<rpc::Channel> channel;
    return SUCCEEDED(rpc::Channel::connectLocal(rpc::localSocketPath(CLSID_TestProcess), std::chrono::milliseconds(500), channel));
}

std::int32_t addRemotely(const ComPtr<IUnknown>& object)
{
    std::int32_t sum = 0;
    ComPtr<ITest> test = object.as<ITest>();
    SafeCallCheck(test->Add(40, 2, &sum));
    return sum;
}

} // namespace

class TestRpcProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void activationStartsServerThatEndsWithItsLastObject();
    void twoServersStartedAtOnceEndWithOne();
    void staleSocketOfDeadServerReplaced();
    void activationFailures_data();
    void activationFailures();
    void remoteServerInOtherProcess();

private:
    QTemporaryDir dir_;
};

void TestRpcProcess::initTestCase()
{
    QVERIFY(dir_.isValid());
    // Child processes inherit these variables, so the servers use the same runtime directory and
    // registry as this client.
    qputenv("FERNOL_RUNTIME_DIR", QFile::encodeName(dir_.filePath(QStringLiteral("run"))));
    qputenv("FERNOL_REGISTRY", QFile::encodeName(dir_.filePath(QStringLiteral("registry.ini"))));
    // A key file set in the developer's own environment must not leak into the tests.
    qunsetenv("FERNOL_KEY_FILE");
    registerTestInterface();
}

void TestRpcProcess::init()
{
    // every test starts with no server of the class running
    QTRY_VERIFY_WITH_TIMEOUT(!serverAnswers(), 10000);
    // The quotes keep a path with blanks together as one program name.
    registerServer(CLSID_TestProcess, QLatin1Char('"') + TestServer + QLatin1Char('"'));
}

void TestRpcProcess::activationStartsServerThatEndsWithItsLastObject()
{
    QVERIFY(!serverAnswers());
    ComPtr<IUnknown> first = rpc::createLocal(CLSID_TestProcess, IID_ITest);
    ComPtr<IUnknown> second = rpc::createLocal(CLSID_TestProcess, IID_IUnknown); // the same server
    QCOMPARE(addRemotely(first), 42);
    QCOMPARE(addRemotely(second), 42);
    first.reset();
    // One of the two objects is still held, so the server has to stay. It may end only after
    // second is released, and that takes a moment, hence the polling below.
    QVERIFY(serverAnswers());
    second.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!serverAnswers(), 10000);
}

void TestRpcProcess::twoServersStartedAtOnceEndWithOne()
{
    QProcess a, b;
    a.start(TestServer, {QStringLiteral("-Embedding")});
    b.start(TestServer, {QStringLiteral("-Embedding")});
    QVERIFY(a.waitForStarted() && b.waitForStarted());
    QProcess* loser = nullptr;
    // The polled expression also assigns loser, so it is set as soon as either process has ended.
    // If both have ended, a is taken and the Running check on the other one fails.
    QTRY_VERIFY_WITH_TIMEOUT((loser = a.state() == QProcess::NotRunning ? &a : b.state() == QProcess::NotRunning ? &b : nullptr),
                             10000);
    QProcess* winner = loser == &a ? &b : &a;
    QCOMPARE(loser->exitStatus(), QProcess::NormalExit);
    QCOMPARE(loser->exitCode(), 3);
    QCOMPARE(loser->readAllStandardError(), QByteArray("Another server already serves this class\n"));
    QCOMPARE(winner->state(), QProcess::Running);

    ComPtr<IUnknown> object = rpc::createLocal(CLSID_TestProcess, IID_ITest);
    QCOMPARE(addRemotely(object), 42);
    object.reset();
    // Only the winner can have served the object, since releasing it makes this very process end,
    // with code 0.
    QVERIFY(winner->waitForFinished(10000));
    QCOMPARE(winner->exitCode(), 0);
}

void TestRpcProcess::staleSocketOfDeadServerReplaced()
{
    QProcess crashed;
    crashed.start(TestServer, {});
    QVERIFY(crashed.waitForStarted());
    // waitForStarted() only tells that the process runs; the socket may open later, so poll until
    // a connection succeeds.
    QTRY_VERIFY_WITH_TIMEOUT(serverAnswers(), 10000);
    // kill() leaves the server no chance to clean up, which is what produces the stale socket
    // file.
    crashed.kill();
    QVERIFY(crashed.waitForFinished());
    QVERIFY(QFile::exists(rpc::localSocketPath(CLSID_TestProcess))); // left behind
    QVERIFY(!serverAnswers());

    ComPtr<IUnknown> object = rpc::createLocal(CLSID_TestProcess, IID_ITest);
    QCOMPARE(addRemotely(object), 42);
}

void TestRpcProcess::activationFailures_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // Calls of the wait hook at least, with a start deadline of 300 ms.
    QTest::addColumn<int>("hooks");
    QTest::newRow("not registered") << QString() << int(REGDB_E_CLASSNOTREG) << QStringLiteral("Class not registered")
                                    << 0;
    QTest::newRow("program missing") << QStringLiteral("\"/nonexistent/dir/Fernol Serv\"") << int(CO_E_SERVER_EXEC_FAILURE)
                                     << QStringLiteral("Server execution failed") << 0;
    // This program starts but exits without listening, so the failure shows only while waiting for
    // an answer. The hook must run at least twice in that time.
    QTest::newRow("program never answers") << QStringLiteral("/bin/true") << int(CO_E_SERVER_EXEC_FAILURE)
                                           << QStringLiteral("Server execution failed") << 2;
}

void TestRpcProcess::activationFailures()
{
    QFETCH(QString, command);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(int, hooks);
    const GUID clsid = GuidFromLiteral("{0D0D0D0D-2222-4333-8444-555566667777}");
    if (command.isEmpty())
        ClassRegistry().deleteKey(QStringLiteral("CLSID\\%1").arg(clsid.toString()));
    else
        registerServer(clsid, command);
    qputenv("FERNOL_START_TIMEOUT_MS", "300");
    int ran = 0;
    // The hook refers to the local ran, so it is removed right after the call and before the first
    // QCOMPARE, which returns from the function on failure.
    rpc::BlockedWait::setHook([&] { ++ran; });
    const auto [hr, text] = oleErrorOf([&] { rpc::createLocal(clsid, IID_ITest); });
    rpc::BlockedWait::setHook({});
    qunsetenv("FERNOL_START_TIMEOUT_MS");
    QCOMPARE(hr, HRESULT(code));
    QCOMPARE(text, message);
    // Zero hooks means exactly none, any other number is a minimum: ran == 1 fails both for 0 and
    // for 2.
    QVERIFY2(ran >= hooks && (hooks > 0 || ran == 0), qPrintable(QString::number(ran)));
}

void TestRpcProcess::remoteServerInOtherProcess()
{
    if (!rpc::pskSupported())
        QSKIP("TLS-PSK is not available");
    const QString keyFile = dir_.filePath(QStringLiteral("remote.key"));
    if (!QFile::exists(keyFile))
        rpc::writeNewKeyFile(keyFile);
    QProcess server;
    // Port 0 lets the system pick a free port. The server prints the one it got, for example "port
    // 40123", and mid(5) below cuts off the five characters before the number.
    server.start(TestServer, {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--key-file"), keyFile});
    QVERIFY(server.waitForStarted());
    QVERIFY(server.waitForReadyRead(10000));
    const QByteArray line = server.readLine().trimmed();
    QVERIFY2(line.startsWith("port "), line.constData());
    const QString machine = QStringLiteral("127.0.0.1:") + QString::fromLatin1(line.mid(5));

    rpc::setClientKeyFile(keyFile);
    ComPtr<IUnknown> object = rpc::createRemote(machine, CLSID_TestProcess, IID_ITest);
    QCOMPARE(addRemotely(object), 42);

    // the server dies under the client: the next call fails in transport
    server.kill();
    // Waiting for the end makes the next call meet a dead peer rather than race with the kill.
    QVERIFY(server.waitForFinished());
    std::int32_t sum = 0;
    // A call on an existing object returns the error code, while a new activation below throws it
    // as EOleSysError.
    QCOMPARE(object.as<ITest>()->Add(1, 1, &sum), RPC_S_CALL_FAILED);
    const auto [hr, text] = oleErrorOf([&] { rpc::createRemote(machine, CLSID_TestProcess, IID_ITest); });
    QCOMPARE(hr, RPC_S_SERVER_UNAVAILABLE);
    QCOMPARE(text, QStringLiteral("The RPC server is unavailable."));
    rpc::setClientKeyFile({});
}

QTEST_GUILESS_MAIN(TestRpcProcess)
#include "tst_rpcprocess.moc"
