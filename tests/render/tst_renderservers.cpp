#include "CalcServer.h"
#include "DistributedFixture.h"
#include "RenderProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <vector>

namespace {

// Sockets the process holds: one a calculator, once it is connected.
int SocketsOf(qint64 pid)
{
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    int sockets = 0;
    for (const QString& fd : QDir(folder).entryList(QDir::System | QDir::NoDotAndDotDot))
        if (QFileInfo(folder + u'/' + fd).symLinkTarget().contains(QLatin1String("socket:")))
            ++sockets;
    return sockets;
}

// Clock ticks of processor time the process has used.
qint64 CpuTicksOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command's closing parenthesis; utime and stime are 14 and 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

// The FernolServ this sandbox's local clients activated, or 0 while there is none.
qint64 ActivatedServerPid()
{
    const QByteArray runtime = "FERNOL_RUNTIME_DIR=" + qgetenv("FERNOL_RUNTIME_DIR");
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(entry));
        QFile environment(QStringLiteral("/proc/%1/environ").arg(entry));
        if (!number || !command.open(QIODevice::ReadOnly) || !environment.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> arguments = command.readAll().split('\0');
        if (arguments.first() == FERNOL_SERVER_PATH && arguments.contains("-Embedding")
            && environment.readAll().split('\0').contains(runtime))
            return pid;
    }
    return 0;
}

// The render holds a socket for every calculator of `servers` servers at `jobs` each:
// all are created but the last, whose creation may still be under way.
bool WaitUntilConnected(QProcess& render, int servers, int jobs)
{
    return pollUntil([&] {
        return render.state() != QProcess::Running || SocketsOf(render.processId()) >= servers * jobs;
    }, 20000);
}

// A picture whose every pixel takes the limit's passes at the cusp: a tile of 64 x 64
// pixels is 4e8 passes (4e6 in a sanitizer's build, whose passes cost a hundred times
// more), far more than the few ticks that show a server computing, and its six tiles
// keep every calculator busy, so a server killed once it computes is killed holding a
// tile, whatever the kernel.
QStringList SlowPicture()
{
    const char* limit = sizeof(FERNOL_SANITIZER) > 1 ? "1000" : "100000";
    return {"--region", SlowRegion(), "--size", "192x128", "--limit", limit};
}

// Kills the server once it has used a few ticks of processor time beyond `idle`.
bool KillOnceComputing(QProcess* server, qint64 idle)
{
    const qint64 pid = server->processId();
    if (!pollUntil([&] { return CpuTicksOf(pid) >= idle + 3; }, 60000))
        return false;
    server->kill();
    return server->waitForFinished(10000);
}

// The window's own Direct rendering of its home view at `limit`.
QImage DirectImage(TForm1& form, int limit)
{
    form.BarIterMax->setPosition(limit);
    form.bDirect->click();
    return form.Image;
}

QStringList ServerNames(DistributedFixture& f, int tcpServers, bool local)
{
    QStringList names = f.machines().mid(0, tcpServers);
    if (local)
        names << QStringLiteral("localhost");
    return names;
}

} // namespace

// fernol-render against real FernolServ processes: on loopback TCP ports with one key,
// and by local activation.
class TestRenderServers : public QObject {
    Q_OBJECT
private slots:
    void pictureEqualsDirectRendering_data();
    void pictureEqualsDirectRendering();
    void failuresGiveAClearMessageAndNoFile_data();
    void failuresGiveAClearMessageAndNoFile();
    void interruptStopsAndReleasesTheCalculators_data();
    void interruptStopsAndReleasesTheCalculators();
    void stoppedServersHoldUpNobody_data();
    void stoppedServersHoldUpNobody();
};

void TestRenderServers::pictureEqualsDirectRendering_data()
{
    QTest::addColumn<int>("tcpServers");
    QTest::addColumn<bool>("local");
    QTest::addColumn<int>("killed"); // of the TCP servers, from the first, once connected
    QTest::addColumn<QStringList>("more");
    QTest::newRow("two servers, one killed mid-run") << 2 << false << 1 << QStringList{};
    QTest::newRow("localhost by local activation") << 0 << true << 0 << QStringList{};
    QTest::newRow("a server, one job, and two threads")
        << 1 << false << 0 << QStringList{"--jobs-per-server", "1", "--threads", "2"};
}

void TestRenderServers::pictureEqualsDirectRendering()
{
    QFETCH(int, tcpServers);
    QFETCH(bool, local);
    QFETCH(int, killed);
    QFETCH(QStringList, more);
    constexpr int Limit = 1000;
    DistributedFixture f;
    QCOMPARE(f.startTcpServers(tcpServers), QString());
    const QImage direct = DirectImage(f.form(), Limit);
    const QStringList names = ServerNames(f, tcpServers, local);

    QTemporaryDir folder;
    QProcess render;
    // A killed server's run takes the slow picture, checked against this machine's own.
    const QStringList picture = killed > 0 ? SlowPicture()
                                           : QStringList{"--limit", QString::number(Limit), "--size",
                                                         QStringLiteral("%1x%2").arg(direct.width()).arg(direct.height())};
    std::vector<qint64> idle;
    for (int i = 0; i < killed; ++i)
        idle.push_back(CpuTicksOf(f.server(i)->processId()));
    StartRender(render, folder.path(),
                picture + QStringList{"--servers", names.join(u','), "--key-file", f.keyFile(), "--out", "picture.png"}
                    + more);
    for (int i = 0; i < killed; ++i)
        QVERIFY(KillOnceComputing(f.server(i), idle[std::size_t(i)]));
    const RenderRun run = EndedRender(render);
    QVERIFY2(run.ended, qPrintable(run.err));
    QCOMPARE(run.exitCode, 0);
    QStringList lines = run.err.split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() == killed + 1 && lines.last().startsWith("fernol-render: wrote picture.png: "),
             qPrintable(run.err));
    for (int i = 0; i < killed; ++i) {
        QVERIFY2(lines[i].startsWith("fernol-render: " + names[i] + ": "), qPrintable(run.err));
        QVERIFY2(lines[i].endsWith(" (its tile goes to another worker)"), qPrintable(run.err));
    }
    QCOMPARE(FolderEntries(folder.path()), QStringList{"picture.png"});
    if (killed > 0) {
        const RenderRun here = RunRender(folder.path(), picture + QStringList{"--threads", "4", "--out", "here.png"});
        QCOMPARE(here.exitCode, 0);
        QCOMPARE(FirstDifference(QImage(folder.filePath("picture.png")), QImage(folder.filePath("here.png"))), -1);
    } else {
        QCOMPARE(FirstDifference(QImage(folder.filePath("picture.png")), direct), -1);
    }
    // The activated server ends with its last calculator.
    if (local)
        QVERIFY(pollUntil([] { return serverGone(); }));
}

void TestRenderServers::failuresGiveAClearMessageAndNoFile_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("started"); // servers started on loopback ports; none: one nobody serves
    QTest::addColumn<int>("killed");
    QTest::addColumn<QString>("notice"); // the end of each line before the last
    QTest::addColumn<QString>("message"); // the last line, after "fernol-render: "
    const QString lost = QStringLiteral(" (its tile goes to another worker)");
    QTest::newRow("every server killed mid-run") << SlowPicture() << 2 << 2 << lost
        << "no worker is left to compute the picture; no file written";
    QTest::newRow("no server answers") << QStringList{} << 0 << 0 << ": The RPC server is unavailable. (left out)"
                                       << "no server could be reached; no file written";
    // A server cannot tell a fault (its calculator would stay busy): such tiles are
    // computed here, and the run fails as Direct rendering does.
    QTest::newRow("a fault in a pixel") << QStringList{"--region", "-1e300,1e300,0"} << 2 << 0 << QString()
                                        << "Floating point overflow at pixel (0, 0); no file written";
}

void TestRenderServers::failuresGiveAClearMessageAndNoFile()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, started);
    QFETCH(int, killed);
    QFETCH(QString, notice);
    QFETCH(QString, message);
    DistributedFixture f;
    QCOMPARE(f.startTcpServers(started), QString());
    const QStringList servers =
        started > 0 ? f.machines() : QStringList{QStringLiteral("127.0.0.1:%1").arg(ServerSandbox::freePort())};
    QTemporaryDir folder;
    QProcess render;
    std::vector<qint64> idle;
    for (int i = 0; i < killed; ++i)
        idle.push_back(CpuTicksOf(f.server(i)->processId()));
    StartRender(render, folder.path(),
                arguments + QStringList{"--servers", servers.join(u','), "--key-file", f.keyFile(), "--out", "x.png"});
    for (int i = 0; i < killed; ++i)
        QVERIFY(KillOnceComputing(f.server(i), idle[std::size_t(i)]));
    const RenderRun run = EndedRender(render);
    QVERIFY2(run.ended, qPrintable(run.err));
    QCOMPARE(run.exitCode, 1);
    const QStringList lines = run.err.split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(!lines.isEmpty() && lines.last() == "fernol-render: " + message, qPrintable(run.err));
    // Each lost server is told once, whatever its jobs, in the order they were lost.
    const int notices = killed > 0 ? killed : started == 0 ? 1 : 0;
    QCOMPARE(lines.size(), notices + 1);
    QStringList told;
    for (int i = 0; i < notices; ++i) {
        QVERIFY2(lines[i].endsWith(notice), qPrintable(run.err));
        told << lines[i].section(u' ', 1, 1).chopped(1);
    }
    told.sort();
    QStringList named = servers.mid(0, notices);
    named.sort();
    QCOMPARE(told, named);
    QCOMPARE(FolderEntries(folder.path()), QStringList{});
}

void TestRenderServers::interruptStopsAndReleasesTheCalculators_data()
{
    QTest::addColumn<bool>("local");
    QTest::newRow("activated server ends by itself") << true;
    QTest::newRow("server on a TCP port stops computing") << false;
}

void TestRenderServers::interruptStopsAndReleasesTheCalculators()
{
    QFETCH(bool, local);
    DistributedFixture f;
    QCOMPARE(f.startTcpServers(local ? 0 : 1), QString());
    QTemporaryDir folder;
    QProcess render;
    // At the cusp at this limit a tile takes a server many seconds: only StopCalc ends it
    // sooner, and a server started by activation ends only when its last job is gone.
    StartRender(render, folder.path(),
                {"--servers", ServerNames(f, local ? 0 : 1, local).join(u','), "--key-file", f.keyFile(), "--region",
                 SlowRegion(), "--size", "256x128", "--limit", "1000000", "--out", "picture.png"});
    QVERIFY(WaitUntilConnected(render, 1, 2));
    // The run is under way once the server computes: its two tiles take it seconds
    // with every kernel, so these few ticks come long before their end.
    qint64 server = 0;
    QVERIFY(pollUntil([&] { return (server = local ? ActivatedServerPid() : f.server(0)->processId()) != 0; }, 60000));
    const qint64 idle = CpuTicksOf(server);
    QVERIFY(pollUntil([&] { return CpuTicksOf(server) >= idle + 3; }, 60000));
    QCOMPARE(render.state(), QProcess::Running);
    ::kill(pid_t(render.processId()), SIGINT);

    QElapsedTimer clock;
    clock.start();
    const RenderRun run = EndedRender(render, 20000);
    QVERIFY(run.ended);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(run.exitCode, 130);
    QCOMPARE(run.err, QStringLiteral("fernol-render: interrupted; no file written\n"));
    QCOMPARE(FolderEntries(folder.path()), QStringList{});
    if (local) {
        QVERIFY(pollUntil([] { return serverGone(); }, 60000));
    } else {
        const qint64 pid = f.server(0)->processId();
        const qint64 before = CpuTicksOf(pid);
        QTest::qWait(1000);
        QVERIFY2(CpuTicksOf(pid) - before < 10, "the server goes on computing");
        QCOMPARE(f.server(0)->state(), QProcess::Running);
    }
}

// Two of three servers stop (SIGSTOP) while computing, and their calls wait out a
// deadline far beyond the test. The third goes on all the same: it computes the rest of
// the picture and copies of the tiles the stopped ones hold, and the run ends with the
// picture of this machine's threads; or Ctrl+C ends it at once.
void TestRenderServers::stoppedServersHoldUpNobody_data()
{
    QTest::addColumn<bool>("interrupt");
    QTest::newRow("the third server computes the picture") << false;
    QTest::newRow("Ctrl+C during the wait") << true;
}

void TestRenderServers::stoppedServersHoldUpNobody()
{
    QFETCH(bool, interrupt);
    DistributedFixture f;
    QCOMPARE(f.startTcpServers(3), QString());
    // At this limit every pixel of the region takes the limit's passes: a first tile of
    // 64 x 64 pixels is 4e7 passes, more than it takes to see a server computing, and
    // the six of them keep every calculator busy.
    const QStringList picture{"--region", SlowRegion(), "--size", "192x128", "--limit", "10000"};
    QTemporaryDir folder;
    QProcess render;
    std::vector<qint64> idle;
    for (int i = 0; i < 3; ++i)
        idle.push_back(CpuTicksOf(f.server(i)->processId()));
    qputenv("FERNOL_CALL_TIMEOUT_MS", "600000");
    StartRender(render, folder.path(),
                picture + QStringList{"--servers", f.machines().join(u','), "--key-file", f.keyFile(), "--out",
                                      "picture.png"});
    qunsetenv("FERNOL_CALL_TIMEOUT_MS");
    QVERIFY(WaitUntilConnected(render, 3, 2));
    for (int i = 0; i < 2; ++i) {
        const qint64 pid = f.server(i)->processId();
        QVERIFY(pollUntil([&] { return CpuTicksOf(pid) >= idle[std::size_t(i)] + 3; }));
        ::kill(pid_t(pid), SIGSTOP);
    }
    const qint64 third = f.server(2)->processId();
    const qint64 thirdBefore = CpuTicksOf(third);
    QElapsedTimer clock;
    if (interrupt) {
        QVERIFY(pollUntil([&] { return CpuTicksOf(third) >= thirdBefore + 3; }));
        ::kill(pid_t(render.processId()), SIGINT);
        clock.start();
    }
    const RenderRun run = EndedRender(render);
    const qint64 elapsed = clock.isValid() ? clock.elapsed() : 0;
    const qint64 thirdAfter = CpuTicksOf(third);
    for (int i = 0; i < 2; ++i)
        ::kill(pid_t(f.server(i)->processId()), SIGCONT);
    QVERIFY2(run.ended, qPrintable(run.err));
    if (interrupt) {
        QCOMPARE(run.exitCode, 130);
        QCOMPARE(run.err, QStringLiteral("fernol-render: interrupted; no file written\n"));
        QVERIFY2(elapsed < 1000, qPrintable(QString::number(elapsed)));
        QCOMPARE(FolderEntries(folder.path()), QStringList{});
        return;
    }
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.startsWith("fernol-render: wrote picture.png: 192x128") && run.err.count(u'\n') == 1,
             qPrintable(run.err));
    QVERIFY(thirdAfter > thirdBefore);
    const RenderRun here = RunRender(folder.path(), picture + QStringList{"--threads", "4", "--out", "here.png"});
    QCOMPARE(here.exitCode, 0);
    QCOMPARE(FirstDifference(QImage(folder.filePath("picture.png")), QImage(folder.filePath("here.png"))), -1);
}

QTEST_MAIN(TestRenderServers)
#include "tst_renderservers.moc"
