// Jobs whose calculator no client can reach any more. A client that dies takes its
// queued and running jobs with it, so the next client's job starts at once and an
// activated server ends; a client that releases its calculator leaves its job to run
// to its end.
#include "CalcServer.h"

#include "CalcParams.h"
#include "SlowOrbits.h"
#include "HResult.h"
#include "VarArray.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

// A few fast pixels, queued behind whatever runs; CurLine -1 until the engine takes it.
CalcParams smallJob()
{
    return {.Cols = 8, .Lines = 6, .CurLine = -1, .IterMax = 100, .ReStart = -2.0, .ImStart = -1.25,
            .ReStep = 0.5, .ImStep = 0.5};
}

std::int32_t curLine(IFernolCalc& calc)
{
    std::int32_t line = -2;
    if (calc.Get_CurLine(&line) != ole::S_OK)
        return -2;
    return line;
}

// The row the deep job of the client helper is in, as it asks it now; -2 when it does not answer.
int deepLine(QProcess& client)
{
    client.write("line?\n");
    QString said;
    if (!readUntil(&client, QStringLiteral("\n"), said))
        return -2;
    return said.startsWith(QLatin1String("line ")) ? said.mid(5).trimmed().toInt() : -2;
}

ole::ComPtr<IFernolCalc> startJob(const CalcServer& server, const CalcParams& job)
{
    ole::ComPtr<IFernolCalc> calc = server.create();
    if (calc->SetAll(WriteCalcParams(job)) != ole::S_OK || calc->StartCalc() != ole::S_OK)
        return nullptr;
    return calc;
}

bool hasResult(IFernolCalc& calc, const CalcParams& job)
{
    ole::Variant pixels;
    return calc.Get_VPixels(&pixels) == ole::S_OK && pixels.isArray()
        && ole::VarArrayLockGuard(pixels).size() == std::size_t(job.Cols) * job.Lines * 4;
}

} // namespace

class TestOrphans : public QObject {
    Q_OBJECT
private slots:
    void killedClientsJobsEndAtOnce();
    void releasedCalculatorsJobRunsToItsEnd();
};

// The killed client's running and queued jobs would take hours; the job queued behind
// them is done within seconds, and the activated server ends once its last calculator
// goes.
void TestOrphans::killedClientsJobsEndAtOnce()
{
    ServerSandbox sandbox;
    CalcServer server(sandbox, Transport::Local);
    QVERIFY2(server.ready(), qPrintable(server.error()));

    QProcess* client = sandbox.startProgram(QStringLiteral(FERNOL_CLIENT_HELPER_PATH), {"deep"}, false);
    QVERIFY(pollUntil([client] { return client->canReadLine() || client->state() == QProcess::NotRunning; }));
    QCOMPARE(client->readLine().trimmed(), QByteArray("ready"));
    // Queued behind the client's deep job and its second one: it still waits once the
    // engine has gone on through a whole row of the deep job, past pixels where it
    // would have taken it.
    const CalcParams job = smallJob();
    ole::ComPtr<IFernolCalc> next = startJob(server, job);
    QVERIFY(next);
    const int queuedAt = deepLine(*client);
    QVERIFY(queuedAt >= 0);
    QVERIFY(pollUntil([&] { return deepLine(*client) >= queuedAt + 2; }, 120000));
    QCOMPARE(curLine(*next), -1);

    client->kill();
    QVERIFY(ServerSandbox::waitForEnd(client));
    QVERIFY(pollUntil([&] { return curLine(*next) == job.Lines; }));
    QVERIFY(hasResult(*next, job));
    next.reset();
    QVERIFY(ServerSandbox::waitForEnd(server.process()));
    QCOMPARE(server.process()->exitCode(), 0);
}

// A released calculator's job still runs to its end before the next one starts; the
// activated server waits for it.
void TestOrphans::releasedCalculatorsJobRunsToItsEnd()
{
    ServerSandbox sandbox;
    CalcServer server(sandbox, Transport::Local);
    QVERIFY2(server.ready(), qPrintable(server.error()));

    // A fifth of a second (some seconds under a sanitizer) of the cusp c = 1/4, which
    // neither escapes nor repeats at this limit, in pixels of a few milliseconds: calls
    // that change something wait for the pixel under way.
    const CalcParams deep{.Cols = 10, .Lines = 5, .CurLine = -1, .IterMax = 1000000, .ReStart = slow::CuspRe,
                          .ImStart = slow::CuspIm};
    ole::ComPtr<IFernolCalc> released = startJob(server, deep);
    QVERIFY(released);
    QVERIFY(pollUntil([&] { return curLine(*released) == 0; }));
    const CalcParams job = smallJob();
    ole::ComPtr<IFernolCalc> next = startJob(server, job);
    QVERIFY(next);
    QElapsedTimer sinceRelease;
    sinceRelease.start();
    released.reset();

    QCOMPARE(curLine(*next), -1);
    QVERIFY(pollUntil([&] { return curLine(*next) == job.Lines; }, 120000));
    qInfo("the released job ran %lld ms more", static_cast<long long>(sinceRelease.elapsed()));
    QVERIFY(hasResult(*next, job));
    next.reset();
    QVERIFY(ServerSandbox::waitForEnd(server.process()));
}

QTEST_GUILESS_MAIN(TestOrphans)
#include "tst_orphans.moc"
