// FernolServ handed its listening socket the systemd way (LISTEN_FDS, LISTEN_PID, fd 3)
// by socket_activator, which starts it on a waiting connection as systemd does.
#include "ActivatedServer.h"
#include "CalcServer.h"

#include "HResult.h"
#include "OleErrors.h"
#include "RuntimeDirectory.h"

#include <QTcpSocket>
#include <QTest>

#include <sys/stat.h>

namespace {

ino_t inodeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode) ? info.st_ino : 0;
}

void verifyCalls(const ole::ComPtr<IFernolCalc>& calc, std::int32_t cols)
{
    QCOMPARE(calc->Set_Cols(cols), ole::S_OK);
    std::int32_t back = -1;
    QCOMPARE(calc->Get_Cols(&back), ole::S_OK);
    QCOMPARE(back, cols);
}

} // namespace

class TestSocketActivation : public QObject {
    Q_OBJECT
private slots:
    void tcpSocketServesTlsWithItsKey();
    void tcpSocketWithoutKeyStaysClosed();
    void localSocketActivatesAgainAndStays();
};

void TestSocketActivation::tcpSocketServesTlsWithItsKey()
{
    ServerSandbox sandbox;
    const QString key = sandbox.newKeyFile("access.key");
    ActivatedServer server(sandbox, FERNOL_SERVER_PATH, "tcp:0", {"--key-file", key});
    QVERIFY2(server.listening(), qPrintable(server.log()));
    const QString machine = "127.0.0.1:" + server.address();

    qputenv("FERNOL_KEY_FILE", key.toLocal8Bit());
    ole::ComPtr<IFernolCalc> calc = CoFernolCalc::CreateRemote(machine);
    QVERIFY(server.waitFor("started 1"));
    verifyCalls(calc, 7);

    // Only the key gets through.
    qputenv("FERNOL_KEY_FILE", sandbox.newKeyFile("other.key").toLocal8Bit());
    QVERIFY_THROWS_EXCEPTION(ole::EOleSysError, CoFernolCalc::CreateRemote(machine));

    // As a server started by hand with --listen, it outlives its calculators.
    calc.reset();
    qputenv("FERNOL_KEY_FILE", key.toLocal8Bit());
    verifyCalls(CoFernolCalc::CreateRemote(machine), 3);
    QVERIFY2(!server.log().contains("ended"), qPrintable(server.log()));
}

void TestSocketActivation::tcpSocketWithoutKeyStaysClosed()
{
    ServerSandbox sandbox;
    ActivatedServer server(sandbox, FERNOL_SERVER_PATH, "tcp:0", {});
    QVERIFY2(server.listening(), qPrintable(server.log()));

    QTcpSocket knock;
    knock.connectToHost(QHostAddress::LocalHost, server.address().toUShort());
    QVERIFY(server.waitFor("ended 1 1"));
    QVERIFY2(server.errors().contains("TCP stays closed: an access key is needed"), qPrintable(server.errors()));
}

void TestSocketActivation::localSocketActivatesAgainAndStays()
{
    ServerSandbox sandbox;
    int exitCode = -1;
    QVERIFY(sandbox.run({"-RegServer"}, &exitCode) && exitCode == 0);
    const QString path = rpc::localSocketPath(CLASS_FernolCalc);
    ActivatedServer server(sandbox, FERNOL_SERVER_PATH, "unix:" + path, {"-Embedding"});
    QVERIFY2(server.listening(), qPrintable(server.log()));
    const ino_t socketFile = inodeOf(path);
    QVERIFY(socketFile != 0);

    for (const char* run : {"1", "2"}) {
        ole::ComPtr<IFernolCalc> calc = CoFernolCalc::Create();
        QVERIFY2(server.waitFor(QByteArray("started ") + run), qPrintable(server.log()));
        verifyCalls(calc, 5);
        // Started by activation, it ends with its last calculator...
        calc.reset();
        QVERIFY2(server.waitFor(QByteArray("ended ") + run + " 0"), qPrintable(server.log()));
        QVERIFY(serverGone());
        // ...and leaves the socket it was handed as it found it, for the next start.
        QCOMPARE(inodeOf(path), socketFile);
    }
}

QTEST_GUILESS_MAIN(TestSocketActivation)
#include "tst_socketactivation.moc"
