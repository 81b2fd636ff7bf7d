// How a FernolServ process ends: by itself when started by activation and its last
// calculator is gone, by Shutdown, or not at all while someone still needs it.
#include "CalcServer.h"

#include "HResult.h"

#include <QTest>

// Drives real server processes through calculator objects and checks when each process ends or
// stays. Each test builds a ServerSandbox first and a CalcServer on it, checks ready(), then
// creates, uses and releases calculators while watching the process or whether the class still
// answers. As locals are destroyed in reverse order, calculators still held go before the
// CalcServer, and the sandbox goes last. Qt Test runs the private slots as tests and feeds
// secondServerLeavesTheClass the rows of its _data slot.
class TestLifetime : public QObject {
    Q_OBJECT
private slots:
    void activatedServerEndsAfterLastRelease();
    void activatedServerEndsWhenClientIsKilled();
    void activatedServerKeepsRunningWhileAnyCalculatorLives();
    void shutdownOfActivatedServerIsAnsweredNo();
    void shutdownEndsServerStartedByHand();
    void serverStartedByHandOutlivesItsCalculators();
    void secondServerLeavesTheClass_data();
    void secondServerLeavesTheClass();
    void secondServerWithListenServesTcpOnly();
};

void TestLifetime::activatedServerEndsAfterLastRelease()
{
    ServerSandbox sandbox;
    CalcServer server(sandbox, Transport::Local, true);
    QVERIFY2(server.ready(), qPrintable(server.error()));
    // Nothing may answer before the first create(); otherwise the later checks could be met by a
    // server that was already running.
    QVERIFY(!serverAnswers());

    ole::ComPtr<IFernolCalc> calc = server.create();
    QVERIFY(serverAnswers());
    QCOMPARE(calc->Set_Cols(3), ole::S_OK);
    calc.reset();
    // The release does not wait for the process to end, so the end is polled for.
    QVERIFY(pollUntil([] { return serverGone(); }));
}

void TestLifetime::activatedServerEndsWhenClientIsKilled()
{
    ServerSandbox sandbox;
    CalcServer server(sandbox, Transport::Local, true);
    QVERIFY2(server.ready(), qPrintable(server.error()));

    QProcess* client = sandbox.startProgram(QStringLiteral(FERNOL_CLIENT_HELPER_PATH), {}, false);
    // Also stops waiting when the helper has ended, so a failed start shows up at the comparison
    // below instead of using up the whole timeout.
    QVERIFY(pollUntil([client] {
        return client->canReadLine() || client->state() == QProcess::NotRunning;
    }));
    QCOMPARE(client->readLine().trimmed(), QByteArray("ready"));
    QVERIFY(serverAnswers());

    // On Unix kill() sends SIGKILL, so the helper cannot release anything itself; the server has
    // to notice the loss of its client.
    client->kill();
    QVERIFY(ServerSandbox::waitForEnd(client));
    QVERIFY(pollUntil([] { return serverGone(); }));
}

void TestLifetime::activatedServerKeepsRunningWhileAnyCalculatorLives()
{
    ServerSandbox sandbox;
    CalcServer server(sandbox, Transport::Local);
    QVERIFY2(server.ready(), qPrintable(server.error()));
    QProcess* process = server.process();

    ole::ComPtr<IFernolCalc> first = server.create();
    ole::ComPtr<IFernolCalc> second = server.create();
    // Live calculators go from 2 to 1 here, back to 2 with the third, and to 0 only after both
    // resets below. The process must survive every step but the last.
    first.reset();
    // The server still serves the second one, and a third object.
    std::int32_t cols = -1;
    QCOMPARE(second->Get_Cols(&cols), ole::S_OK);
    ole::ComPtr<IFernolCalc> third = server.create();
    QCOMPARE(process->state(), QProcess::Running);

    second.reset();
    third.reset();
    QVERIFY(ServerSandbox::waitForEnd(process));
    // An end by crash would also satisfy waitForEnd, so the exit status and code are checked
    // separately.
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(process->exitCode(), 0);
}

void TestLifetime::shutdownOfActivatedServerIsAnsweredNo()
{
    ServerSandbox sandbox;
    CalcServer server(sandbox, Transport::Local);
    QVERIFY2(server.ready(), qPrintable(server.error()));
    QProcess* process = server.process();

    ole::ComPtr<IFernolCalc> calc = server.create();
    // Nobody can answer the question on the offscreen platform: No, and the server runs on.
    QCOMPARE(calc->Shutdown(), ole::S_OK);
    // A value written and read back after Shutdown shows that the object still works, not merely
    // that the process exists.
    QCOMPARE(calc->Set_IterMax(250), ole::S_OK);
    std::int32_t iterMax = 0;
    QCOMPARE(calc->Get_IterMax(&iterMax), ole::S_OK);
    QCOMPARE(iterMax, 250);
    QCOMPARE(process->state(), QProcess::Running);
    QByteArray output;
    QVERIFY(pollUntil([&] {
        // readAll() drains what has arrived, so the pieces are gathered in output; the two texts
        // may come in different reads.
        output += process->readAll();
        return output.contains("Automation Warning: This application has been launched via Automation")
            && output.contains("Are you sure you want to close this application?");
    }));

    // The refused Shutdown leaves the usual rule in force: releasing the last calculator still
    // ends the process.
    calc.reset();
    QVERIFY(ServerSandbox::waitForEnd(process));
}

void TestLifetime::shutdownEndsServerStartedByHand()
{
    ServerSandbox sandbox;
    CalcServer server(sandbox, Transport::Tcp);
    QVERIFY2(server.ready(), qPrintable(server.error()));
    ole::ComPtr<IFernolCalc> calc = server.create();
    ole::ComPtr<IFernolCalc> other = server.create();

    // S_OK is also the answer when the server stays up, so only the end of the process shows that
    // this Shutdown took effect.
    QCOMPARE(calc->Shutdown(), ole::S_OK);
    QVERIFY(ServerSandbox::waitForEnd(server.process()));
    QCOMPARE(server.process()->exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.process()->exitCode(), 0);
    // The other client's calculator went with the process.
    std::int32_t cols = 0;
    QVERIFY(ole::FAILED(other->Get_Cols(&cols)));
}

void TestLifetime::serverStartedByHandOutlivesItsCalculators()
{
    ServerSandbox sandbox;
    CalcServer server(sandbox, Transport::Tcp);
    QVERIFY2(server.ready(), qPrintable(server.error()));
    // Brings the count of calculators to zero once before the next create(), so the server has to
    // outlast that twice.
    server.create().reset();
    ole::ComPtr<IFernolCalc> calc = server.create();
    calc.reset();
    // Still there for the next client, over either transport.
    QVERIFY(server.create());
    QVERIFY(CoFernolCalc::Create());
    QCOMPARE(server.process()->state(), QProcess::Running);
}

void TestLifetime::secondServerLeavesTheClass_data()
{
    // Names and types here must match the QFETCH calls in the test, which look the columns up by
    // name.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("expectedExit");
    QTest::addColumn<QString>("expectedOutput");
    // A racing activation leaves the class to the first quietly; a start by hand
    // asked for a server that cannot run, and is told so.
    QTest::newRow("racing activation") << QStringList{"-Embedding"} << 0 << QString();
    QTest::newRow("started by hand") << QStringList{} << 1
                                     << QString("FernolServ: another FernolServ already serves this user; close it first.");
}

void TestLifetime::secondServerLeavesTheClass()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, expectedExit);
    QFETCH(QString, expectedOutput);
    ServerSandbox sandbox;
    CalcServer server(sandbox, Transport::Local);
    QVERIFY2(server.ready(), qPrintable(server.error()));
    ole::ComPtr<IFernolCalc> calc = server.create();
    // 9 serves as a marker: reading it back after the second start shows that the first server
    // kept this very object and its state.
    QCOMPARE(calc->Set_Cols(9), ole::S_OK);

    // -1 matches neither expected exit code, so a value that was never filled in cannot pass.
    int exitCode = -1;
    QString output;
    QVERIFY(sandbox.run(arguments, &exitCode, &output));
    QCOMPARE(exitCode, expectedExit);
    // contains() is true for an empty search text, so a row without expected output needs the
    // reverse check: no message with the server's prefix.
    if (expectedOutput.isEmpty())
        QVERIFY2(!output.contains("FernolServ:"), qPrintable(output));
    else
        QVERIFY2(output.contains(expectedOutput), qPrintable(output));

    std::int32_t cols = 0;
    QCOMPARE(calc->Get_Cols(&cols), ole::S_OK);
    QCOMPARE(cols, 9);
    // Besides the old object, the first server must still hand out new ones.
    QVERIFY(server.create());
    QCOMPARE(server.process()->state(), QProcess::Running);
}

void TestLifetime::secondServerWithListenServesTcpOnly()
{
    ServerSandbox sandbox;
    CalcServer first(sandbox, Transport::Local);
    QVERIFY2(first.ready(), qPrintable(first.error()));
    CalcServer second(sandbox, Transport::Tcp);
    QVERIFY2(second.ready(), qPrintable(second.error()));

    ole::ComPtr<IFernolCalc> remote = second.create();
    QCOMPARE(remote->Set_Cols(5), ole::S_OK);
    QVERIFY(CoFernolCalc::Create());
    QCOMPARE(first.process()->state(), QProcess::Running);
    QCOMPARE(second.process()->state(), QProcess::Running);
    QString output;
    QVERIFY2(readUntil(second.process(), "this one serves " + second.machine() + " only.", output),
             qPrintable(output));
}

// Supplies a main() with a QCoreApplication, so the test process itself needs no display. The moc
// file is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestLifetime)
#include "tst_lifetime.moc"
