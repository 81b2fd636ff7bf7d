// The client's distributed run against real FernolServ processes: servers on loopback
// TCP ports and the local server by activation.
#include "DistributedFixture.h"
#include "DistributedWaitWatch.h"

#include "ClassRegistry.h"
#include "ComPtr.h"
#include "SafeFernolCalc.h"
#include "ServerNames.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <csignal>

namespace {

QImage expectedFor(const TForm1& form)
{
    return ExpectedImage(form.ReStart, form.ImStart, form.ReStep, form.PaintBox1->width(), form.PaintBox1->height(),
                         form.Strips.ColsPerJob(), GlobalIterMax);
}

// Pixels of both images that differ, for a readable failure.
QString firstDifference(const QImage& actual, const QImage& expected)
{
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            if (actual.pixel(x, y) != expected.pixel(x, y))
                return QStringLiteral("pixel (%1, %2): %3 instead of %4")
                    .arg(x)
                    .arg(y)
                    .arg(actual.pixel(x, y), 8, 16)
                    .arg(expected.pixel(x, y), 8, 16);
    return {};
}

} // namespace

class TestDistributed : public QObject {
    Q_OBJECT
private slots:
    void strips_data();
    void strips();
    void localMode();
    void setAllGivesTheSameImage();
    void failingNameIsLeftOut();
    void sameNameTwiceGivesTwoCalculators();
    void stopDuringRunCollectsNothingMore();
    void runSurvivesALostServer_data();
    void runSurvivesALostServer();
    void hungActivationKeepsTheWindowPainted();
};

void TestDistributed::strips_data()
{
    QTest::addColumn<int>("servers");
    QTest::addColumn<int>("jobsPerServer");
    QTest::addColumn<int>("strips");
    QTest::addColumn<QList<int>>("jobCounts");

    QTest::newRow("1 server x 1 job") << 1 << 1 << 1 << QList<int>{1};
    QTest::newRow("1 server x 20 jobs") << 1 << 20 << 20 << QList<int>{20};
    QTest::newRow("3 servers x 1 job") << 3 << 1 << 3 << QList<int>{1, 1, 1};
    QTest::newRow("2 servers x 3 jobs") << 2 << 3 << 6 << QList<int>{};
}

void TestDistributed::strips()
{
    QFETCH(int, servers);
    QFETCH(int, jobsPerServer);
    QFETCH(int, strips);
    QFETCH(QList<int>, jobCounts);
    DistributedFixture f;
    const QString failure = f.startTcpServers(servers);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    TForm1& form = f.form();
    f.connect(f.machines());
    QCOMPARE(namesOf(form), f.machines());
    form.BarJobCount->setPosition(jobsPerServer);

    QString why;
    QVERIFY2(f.startAndWait(strips, &why), qPrintable(why));
    QCOMPARE(form.Image.size(), QSize(425, 305));
    const QString difference = firstDifference(form.Image, expectedFor(form));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QVERIFY(f.shown().isEmpty());
    for (int i = 0; i < jobCounts.size(); ++i)
        QCOMPARE(form.CalcObjects[i]->JobCount, jobCounts[i]);

    // Each server kept its last strip: the first strips went to the servers in order.
    if (jobsPerServer == 1) {
        for (int i = 0; i < servers; ++i) {
            const SafeFernolCalc calc(form.CalcObjects[i]->Calc);
            QCOMPARE(calc.ColStart(), i * form.Strips.ColsPerJob());
        }
    }
    QVERIFY(f.waitUntilIdle());
    QCOMPARE(form.ServerBox->line(0),
             QStringLiteral("%1: Idle (%2 Jobs)").arg(f.machines()[0]).arg(form.CalcObjects[0]->JobCount));
}

// Only the local calculator works; the server named before it stays idle.
void TestDistributed::localMode()
{
    DistributedFixture f;
    TForm1& form = f.form();
    f.connect({"localhost"});
    QCOMPARE(namesOf(form), QStringList{"localhost"});
    QTest::mouseClick(form.cLocal, Qt::LeftButton);
    QVERIFY2(f.shown().isEmpty(), qPrintable(f.shown().join('\n')));
    QCOMPARE(namesOf(form), QStringList({"localhost", "\"LOCAL\""}));
    form.BarJobCount->setPosition(4);

    QString why;
    QVERIFY2(f.startAndWait(4, &why), qPrintable(why));
    QCOMPARE(form.Strips.ColsPerJob(), 107);
    QCOMPARE(form.CalcObjects[0]->JobCount, 0);
    QCOMPARE(form.CalcObjects[1]->JobCount, 4);
    const QString difference = firstDifference(form.Image, expectedFor(form));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(SafeFernolCalc(form.CalcObjects[1]->Calc).ColStart(), 321);

    // Unchecking takes the local entry and its line back.
    QTest::mouseClick(form.cLocal, Qt::LeftButton);
    QCOMPARE(namesOf(form), QStringList{"localhost"});
    QCOMPARE(form.ServerBox->lineCount(), 1);
}

// Each way must set every value itself: between the runs the calculators are given other
// values for all nine, so one that SetAll left out shows in the image.
void TestDistributed::setAllGivesTheSameImage()
{
    DistributedFixture f;
    const QString failure = f.startTcpServers(2);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    TForm1& form = f.form();
    f.connect(f.machines());
    form.BarJobCount->setPosition(3);
    QString why;
    QVERIFY2(f.startAndWait(6, &why), qPrintable(why));
    const QImage byPuts = form.Image.copy();
    const QString difference = firstDifference(byPuts, expectedFor(form));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    for (const TCalcObject* entry : form.CalcObjects) {
        const SafeFernolCalc calc(entry->Calc);
        calc.Set_ColStart(1);
        calc.Set_Cols(1);
        calc.Set_Lines(1);
        calc.Set_CurLine(0);
        calc.Set_ReStart(0.25);
        calc.Set_ImStart(0.25);
        calc.Set_ReStep(0.5);
        calc.Set_ImStep(0.5);
        calc.Set_IterMax(1);
    }
    form.cSetAll->setChecked(true);
    QVERIFY2(f.startAndWait(6, &why), qPrintable(why));
    QCOMPARE(form.Image, byPuts);
    QVERIFY(f.shown().isEmpty());
}

void TestDistributed::failingNameIsLeftOut()
{
    DistributedFixture f;
    const QString failure = f.startTcpServers(2);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    TForm1& form = f.form();
    const QString nobody = QStringLiteral("127.0.0.1:%1").arg(ServerSandbox::freePort());
    f.connect({f.machines()[0], nobody, f.machines()[1]});
    QCOMPARE(f.shown(), QStringList{nobody + ": The RPC server is unavailable."});
    QCOMPARE(namesOf(form), f.machines());
    // A tick during Connect may have turned a name into its status line already.
    QCOMPARE(form.ServerBox->lineCount(), 2);
    for (int i = 0; i < 2; ++i)
        QVERIFY(form.ServerBox->line(i).startsWith(f.machines()[i]));
    QCOMPARE(form.BarServersUsed->min(), 1);
    QCOMPARE(form.BarServersUsed->max(), 2);
    QCOMPARE(form.BarServersUsed->position(), 2);
    QCOMPARE(form.ServersUsed, 2);
    QVERIFY(form.bConnect->isHidden());
    QVERIFY(form.bStart->isEnabled());
    QVERIFY(form.cLocal->isEnabled());
    QCOMPARE(form.cursorValue(), forms::crDefault);

    // The first ticks turn the names into idle lines.
    QVERIFY(f.waitUntilIdle());
    QCOMPARE(form.ServerBox->lines(),
             QStringList({f.machines()[0] + ": Idle (0 Jobs)", f.machines()[1] + ": Idle (0 Jobs)"}));
}

void TestDistributed::sameNameTwiceGivesTwoCalculators()
{
    DistributedFixture f;
    const QString failure = f.startTcpServers(1);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    TForm1& form = f.form();
    f.connect({f.machines()[0], f.machines()[0]});
    QCOMPARE(form.CalcObjects.size(), 2);
    QString why;
    QVERIFY2(f.startAndWait(2, &why), qPrintable(why));
    // Each calculator keeps its own job.
    QCOMPARE(SafeFernolCalc(form.CalcObjects[0]->Calc).ColStart(), 0);
    QCOMPARE(SafeFernolCalc(form.CalcObjects[1]->Calc).ColStart(), 213);
    const QString difference = firstDifference(form.Image, expectedFor(form));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestDistributed::stopDuringRunCollectsNothingMore()
{
    DistributedFixture f;
    const QString failure = f.startTcpServers(1);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    TForm1& form = f.form();
    f.connect(f.machines());
    form.BarJobCount->setPosition(20);
    form.BarIterMax->setPosition(5000);
    QTest::mouseClick(form.bStart, Qt::LeftButton);
    QVERIFY(pollUntil([&] { return form.CalcObjects[0]->JobCount >= 1; }, 60000));
    QTest::mouseClick(form.bStop, Qt::LeftButton);
    const int collected = form.CalcObjects[0]->JobCount;
    QVERIFY(collected < 20);
    const QImage atStop = form.Image.copy();
    const EventCounter ticks(form.Timer1, QEvent::Timer);
    QVERIFY(f.waitUntilIdle());
    // Two whole ticks more, each of which would collect a strip left running.
    const int idleAt = ticks.count();
    QVERIFY(pollUntil([&] { return ticks.count() >= idleAt + 3; }));
    QCOMPARE(form.lTime->text(), QStringLiteral("---"));
    QCOMPARE(form.CalcObjects[0]->JobCount, collected);
    QCOMPARE(form.Image, atStop);
    QCOMPARE(form.ServerBox->line(0), QStringLiteral("%1: Idle (%2 Jobs)").arg(f.machines()[0]).arg(collected));
    QVERIFY(f.shown().isEmpty());
}

void TestDistributed::runSurvivesALostServer_data()
{
    QTest::addColumn<bool>("stopped");
    QTest::newRow("killed") << false;
    // Stopped, as a hung server or one cut off by the network stays silent: given up
    // at the call deadline, while the window repaints itself but runs no timer tick and
    // no input. Deadline and ping period are shortened; their defaults are checked
    // elsewhere.
    QTest::newRow("stopped") << true;
}

// The user is told once; the lost server's strip goes to another and the image is
// the one a run without the loss gives; the client goes on working.
void TestDistributed::runSurvivesALostServer()
{
    QFETCH(bool, stopped);
    const ScopedEnvironment deadline("FERNOL_CALL_TIMEOUT_MS", "2000");
    const ScopedEnvironment period("FERNOL_CALL_PING_MS", "250");
    DistributedFixture f;
    const QString failure = f.startTcpServers(3);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    TForm1& form = f.form();
    f.connect(f.machines());
    form.BarJobCount->setPosition(6);
    form.BarIterMax->setPosition(2000);
    const WaitWatch watch(form);
    QTest::mouseClick(form.bStart, Qt::LeftButton);
    QVERIFY(pollUntil([&] { return f.jobCountSum() >= 1; }, 60000));
    if (stopped) {
        QCOMPARE(::kill(pid_t(f.server(1)->processId()), SIGSTOP), 0);
    } else {
        f.server(1)->kill();
        f.server(1)->waitForFinished(5000);
    }
    QElapsedTimer sinceLoss;
    sinceLoss.start();

    QVERIFY(pollUntil([&] { return !f.shown().isEmpty(); }, 10000));
    qInfo("told after %lld ms", sinceLoss.elapsed());
    QVERIFY(pollUntil([&] { return form.lTime->text() != QLatin1String("---"); }, 60000));
    const QString lost = f.machines()[1];
    QCOMPARE(f.shown(), QStringList{lost + ": The remote procedure call failed."});
    QCOMPARE(namesOf(form), QStringList({f.machines()[0], f.machines()[2]}));
    QCOMPARE(form.ServerBox->lineCount(), 2);
    QCOMPARE(form.BarServersUsed->max(), 2);
    QCOMPARE(form.ServersUsed, 2);
    const QString difference = firstDifference(form.Image, expectedFor(form));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    if (stopped)
        QVERIFY2(watch.paintsInWait() >= 5, qPrintable(QString::number(watch.paintsInWait())));
    QVERIFY2(watch.dispatchedInWait().isEmpty(), qPrintable(watch.dispatchedInWait().join(", ")));

    // Stop, Direct's first step, Reset and a new run all work without another box.
    QTest::mouseClick(form.bStop, Qt::LeftButton);
    QTest::mouseClick(form.bReset, Qt::LeftButton);
    form.BarIterMax->setPosition(250);
    QString why;
    QVERIFY2(f.startAndWait(12, &why), qPrintable(why));
    QCOMPARE(f.shown().size(), 1);
    const QString again = firstDifference(form.Image, expectedFor(form));
    QVERIFY2(again.isEmpty(), qPrintable(again));
}

// A registered program that never answers: the window stays painted, and runs nothing
// else, for as long as the activation waits for it.
void TestDistributed::hungActivationKeepsTheWindowPainted()
{
    const ScopedEnvironment deadline("FERNOL_START_TIMEOUT_MS", "1000");
    DistributedFixture f;
    ole::ClassRegistry().setDefaultValue("CLSID\\" + CLASS_FernolCalc.toString() + "\\LocalServer32",
                                         R"(/bin/sh -c "sleep 2")");
    const WaitWatch watch(f.form());
    f.connect({"localhost"});
    QCOMPARE(f.shown(), QStringList{"localhost: Server execution failed"});
    QVERIFY2(watch.paintsInWait() >= 5, qPrintable(QString::number(watch.paintsInWait())));
    QVERIFY2(watch.dispatchedInWait().isEmpty(), qPrintable(watch.dispatchedInWait().join(", ")));
}

QTEST_MAIN(TestDistributed)
#include "tst_distributed.moc"
