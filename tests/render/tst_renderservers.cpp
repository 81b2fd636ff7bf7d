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
#include <optional>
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

bool Signal(QProcess* process, int signal)
{
    return ::kill(pid_t(process->processId()), signal) == 0;
}

// Servers that cannot end their share first, whatever the kernel: the last server of
// the list is stopped before the render starts, so the render, once it has created the
// calculators of all the others, waits in its connection to that one. The servers to
// kill are stopped there, before any tile, and the last goes on; the run then starts
// with them frozen. Each is killed once a call of the run has reached it (more bytes
// wait at it than at its stop), holding the tile it was handed, in the order the
// render reaches them. The render's connection and call deadlines are raised, so it
// waits for a frozen server however slowly the test goes.
class FrozenServers {
public:
    FrozenServers(DistributedFixture& f, int killed) : f_(f), killed_(killed), last_(int(f.machines().size()) - 1)
    {
        stopped_ = stopProcess(f_.server(last_));
    }
    ~FrozenServers()
    {
        for (int i = 0; i <= last_; ++i)
            if (f_.server(i)->state() == QProcess::Running)
                Signal(f_.server(i), SIGCONT);
    }

    // Once the render waits for the last server, the rest as told above.
    bool killHoldingTiles(QProcess& render, int jobs)
    {
        if (!stopped_ || !pollUntil([&] {
                return render.state() != QProcess::Running || SocketsOf(render.processId()) > last_ * jobs;
            }, 60000))
            return false;
        std::vector<qint64> atStop(std::size_t(killed_), 0);
        for (int i = 0; i < std::min(killed_, last_); ++i)
            if (!freeze(i, atStop))
                return false;
        Signal(f_.server(last_), SIGCONT);
        for (int i = 0; i < killed_; ++i) {
            if (!pollUntil([&] { return bytesWaitingAt(port(i)) > atStop[std::size_t(i)]; }, 60000))
                return false;
            // The render is held by the first, so the last, idle since its calculators
            // were created, stops before any tile reaches it.
            if (i == 0 && last_ < killed_ && !freeze(last_, atStop))
                return false;
            f_.server(i)->kill();
            f_.server(i)->waitForFinished(10000);
        }
        return true;
    }

private:
    quint16 port(int i) const { return quint16(f_.machines()[i].section(u':', -1).toUInt()); }
    bool freeze(int i, std::vector<qint64>& atStop)
    {
        if (!stopProcess(f_.server(i)))
            return false;
        atStop[std::size_t(i)] = bytesWaitingAt(port(i));
        return true;
    }

    DistributedFixture& f_;
    int killed_;
    int last_;
    bool stopped_ = false;
};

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
    const ScopedEnvironment connecting("FERNOL_CONNECT_TIMEOUT_MS", "120000");
    const ScopedEnvironment calling("FERNOL_CALL_TIMEOUT_MS", "120000");
    std::optional<FrozenServers> frozen;
    if (killed > 0)
        frozen.emplace(f, killed);
    StartRender(render, folder.path(),
                QStringList{"--servers", names.join(u','), "--key-file", f.keyFile(), "--limit", QString::number(Limit),
                            "--size", QStringLiteral("%1x%2").arg(direct.width()).arg(direct.height()), "--out",
                            "picture.png"}
                    + more);
    if (frozen)
        QVERIFY(frozen->killHoldingTiles(render, 2));
    const RenderRun run = EndedRender(render);
    QVERIFY2(run.ended, qPrintable(run.err));
    QCOMPARE(run.exitCode, 0);
    QStringList lines = run.err.split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() == killed + 1 && lines.last().startsWith("fernol-render: wrote picture.png: 425x305"),
             qPrintable(run.err));
    for (int i = 0; i < killed; ++i) {
        QVERIFY2(lines[i].startsWith("fernol-render: " + names[i] + ": "), qPrintable(run.err));
        QVERIFY2(lines[i].endsWith(" (its tile goes to another worker)"), qPrintable(run.err));
    }
    QCOMPARE(FolderEntries(folder.path()), QStringList{"picture.png"});
    QCOMPARE(FirstDifference(QImage(folder.filePath("picture.png")), direct), -1);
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
    QTest::newRow("every server killed mid-run")
        << QStringList{"--size", "2000x1500", "--limit", "1000"} << 2 << 2 << lost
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
    const ScopedEnvironment connecting("FERNOL_CONNECT_TIMEOUT_MS", "120000");
    const ScopedEnvironment calling("FERNOL_CALL_TIMEOUT_MS", "120000");
    std::optional<FrozenServers> frozen;
    if (killed > 0)
        frozen.emplace(f, killed);
    StartRender(render, folder.path(),
                arguments + QStringList{"--servers", servers.join(u','), "--key-file", f.keyFile(), "--out", "x.png"});
    if (frozen)
        QVERIFY(frozen->killHoldingTiles(render, 2));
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

QTEST_MAIN(TestRenderServers)
#include "tst_renderservers.moc"
