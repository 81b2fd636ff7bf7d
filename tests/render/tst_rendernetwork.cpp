// fernol-render over real links: a client host and two server hosts, each a network
// namespace of this test's own (LinkedHosts). A server cut off silently (its link
// down: packets dropped, no reset) mid-run must cost nothing but time.
#include "LinkedHosts.h"
#include "RenderProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// Gives the clock ticks a process has used so far, user and system time together, or -1 when its
// stat file cannot be opened. The text is cut at ')' first because the process name before it may
// hold spaces, which would shift the fields. What follows starts with a space, so index 0 is
// empty, index 1 is the state (field 3 of the stat file), and indexes 12 and 13 are fields 14 and
// 15, utime and stime.
qint64 CpuTicksOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = stat.readAll().split(')').value(1).split(' ');
    return fields.value(12).toLongLong() + fields.value(13).toLongLong();
}

} // namespace

// initTestCase() makes one access key for the whole run; each test then builds its own hosts,
// starts two fresh servers in them, renders a reference without servers and compares it with what
// comes over the links.
class TestRenderNetwork : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cutServerIsReportedAndItsWorkRedone();
    void slowAndLossyLinksGiveThePicture_data();
    void slowAndLossyLinksGiveThePicture();

private:
    // A FernolServ on each server host, listening on its address; empty on failure.
    std::vector<QProcess*> startServers(const LinkedHosts& hosts);
    void stopServers();
    static void startRender(QProcess& render, const LinkedHosts& hosts, const QString& folder, const QStringList& servers,
                            const QStringList& arguments, const QString& key);

    QTemporaryDir dir_;
    QString key_;
    // Owns the running servers; the pointers startServers() gives out are valid only until
    // stopServers(). Declared after dir_, so it is destroyed first: a QProcess kills its process
    // on destruction, and the servers' folders outlive them.
    std::vector<std::unique_ptr<QProcess>> servers_;
};

void TestRenderNetwork::initTestCase()
{
    // A skip in initTestCase() skips every test of the class, not just this slot.
    if (::geteuid() != 0)
        QSKIP("network namespaces of the test's own need root: the tests over real links are skipped");
    QString output;
    if (!LinkedHosts::ip({"netns", "list"}, &output))
        QSKIP(qPrintable("network namespaces cannot be made here: " + output));
    key_ = dir_.filePath(QStringLiteral("access.key"));
    QProcess writer;
    writer.start(QStringLiteral(FERNOL_SERVER_PATH), {"--new-key-file", key_});
    QVERIFY(writer.waitForFinished(20000) && writer.exitCode() == 0);
}

std::vector<QProcess*> TestRenderNetwork::startServers(const LinkedHosts& hosts)
{
    std::vector<QProcess*> started;
    for (int i = 0; i < 2; ++i) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The count of servers already held numbers the folder: 0, then 1, as each process is
        // added at the end of its pass. After stopServers() the numbers, and so the folders, are
        // used again.
        const QString home = dir_.filePath(QStringLiteral("server%1").arg(servers_.size()));
        QDir().mkpath(home + "/run");
        QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Each server gets a registry and a runtime folder of its own: a network namespace parts
        // the network, not the file system, and both would otherwise inherit the same settings.
        environment.insert("FERNOL_REGISTRY", home + "/registry.ini");
        environment.insert("FERNOL_RUNTIME_DIR", home + "/run");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::MergedChannels);
        const QStringList command = LinkedHosts::inHost(
            hosts.servers()[i], {FERNOL_SERVER_PATH, "--listen", LinkedHosts::address(i) + ":7135", "--key-file", key_});
        process->start(command.front(), command.mid(1));
        if (!process->waitForStarted())
            return {};
        started.push_back(process.get());
        servers_.push_back(std::move(process));
    }
    const auto listening = [&](int i) { return LinkedHosts::listening(hosts.servers()[i], 7135); };
    // A started process is not yet a listening one: a render that came too early would find no
    // server.
    if (!WaitUntil([&] { return listening(0) && listening(1); }, 20000))
        return {};
    return started;
}

void TestRenderNetwork::stopServers()
{
    for (auto& server : servers_) {
        server->kill();
        server->waitForFinished();
    }
    servers_.clear();
}

// Only starts the render on the client host; the caller waits for its end. Names such as that
// after --out are relative to folder, the working directory. The addresses carry no port, so the
// program's default has to be the 7135 the servers listen on. A failed start shows in the caller's
// next check of the state or of waitForFinished().
void TestRenderNetwork::startRender(QProcess& render, const LinkedHosts& hosts, const QString& folder,
                                    const QStringList& servers, const QStringList& arguments, const QString& key)
{
    render.setWorkingDirectory(folder);
    const QStringList command = LinkedHosts::inHost(
        hosts.client(), QStringList{FERNOL_RENDER_PATH, "--servers", servers.join(u','), "--key-file", key} + arguments);
    render.start(command.front(), command.mid(1));
    render.waitForStarted();
}

void TestRenderNetwork::cutServerIsReportedAndItsWorkRedone()
{
    QTemporaryDir folder;
    LinkedHosts hosts(2, folder.path());
    if (!hosts.made())
        QSKIP(qPrintable("network namespaces cannot be made here: " + hosts.error()));
    const std::vector<QProcess*> servers = startServers(hosts);
    QCOMPARE(servers.size(), std::size_t(2));

    // Just outside the cusp an orbit creeps through the channel for some 2e7 passes and
    // more before it escapes: no rule can end such a pixel sooner, so every one costs the
    // whole limit, and the other server cannot end the picture (computing copies of the
    // cut one's tiles) within a call deadline of 300 ms: the cut server is told first.
    // A sanitizer's build takes a hundred times longer a pass, and fewer.
    const char* limit = sizeof(FERNOL_SANITIZER) > 1 ? "50000" : "2000000";
    // A step of 1.6e-14 / 16 = 1e-15 between pixels keeps all 256 of them by the cusp; at 2000000
    // passes each that is 5.12e8 passes.
    const QStringList picture{"--size", "16x16", "--limit", limit, "--region", "0.250000000000001,0.250000000000017,0"};
    const RenderRun reference = RunRender(folder.path(), picture + QStringList{"--out", "reference.png"});
    QCOMPARE(reference.exitCode, 0);
    // Set in this process, the timeouts reach the renders started from here on; the servers and
    // the reference run began without them.
    qputenv("FERNOL_CALL_TIMEOUT_MS", "300");
    qputenv("FERNOL_CALL_PING_MS", "100");

    // The run, from the client host; the first server is cut off once it computes.
    const qint64 pid = servers[0]->processId();
    const qint64 idle = CpuTicksOf(pid);
    QProcess render;
    QElapsedTimer clock;
    clock.start();
    startRender(render, hosts, folder.path(), {LinkedHosts::address(0), LinkedHosts::address(1)},
                picture + QStringList{"--out", "network.png"}, key_);
    // Three ticks above the idle count (30 ms at the usual 100 a second) show that the server is
    // computing. A render that ends early ends the wait too and fails the next check, since a cut
    // after the end would prove nothing.
    QVERIFY(WaitUntil([&] { return render.state() != QProcess::Running || CpuTicksOf(pid) >= idle + 3; }, 60000));
    QCOMPARE(render.state(), QProcess::Running);
    QVERIFY(hosts.setLink(0, false));
    const qint64 cut = clock.elapsed();
    QByteArray err;
    qint64 notice = -1;
    // The text is searched as a whole each time, so a notice split between two reads is still
    // found; only its first sighting sets the time.
    QVERIFY(WaitUntil([&] {
        err += render.readAllStandardError();
        if (notice < 0 && err.contains(LinkedHosts::address(0).toLatin1() + ":"))
            notice = clock.elapsed();
        return render.state() != QProcess::Running;
    }, 600000));
    err += render.readAllStandardError();
    const qint64 finished = clock.elapsed();
    // Printed before the checks, so the timeline is there when one of them fails.
    qInfo("partition timeline: cut at %lld ms, noticed at %lld ms (%lld ms after the cut), finished at %lld ms; %s",
          cut, notice, notice - cut, finished, err.constData());
    QCOMPARE(render.exitCode(), 0);
    QVERIFY2(notice >= 0, err.constData());
    QVERIFY2(err.contains("its tile goes to another worker"), err.constData());
    QCOMPARE(FirstDifference(QImage(folder.filePath("network.png")), QImage(folder.filePath("reference.png"))), -1);

    // Healed, the server serves the next run.
    QVERIFY(hosts.setLink(0, true));
    QProcess again;
    // Only the healed server is named, so no other can do its work, and the short timeouts still
    // hold.
    startRender(again, hosts, folder.path(), {LinkedHosts::address(0)}, picture + QStringList{"--out", "healed.png"}, key_);
    QVERIFY(again.waitForFinished(600000));
    qunsetenv("FERNOL_CALL_TIMEOUT_MS");
    qunsetenv("FERNOL_CALL_PING_MS");
    QVERIFY2(again.exitCode() == 0, again.readAllStandardError().constData());
    QCOMPARE(FirstDifference(QImage(folder.filePath("healed.png")), QImage(folder.filePath("reference.png"))), -1);
    stopServers();
}

void TestRenderNetwork::slowAndLossyLinksGiveThePicture_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("lossPercent");
    // The wire filter delays each way: half the round trip.
    QTest::newRow("10 ms round trip") << 5 << 0;
    QTest::newRow("40 ms round trip") << 20 << 0;
    QTest::newRow("5 % of packets lost") << 0 << 5;
}

void TestRenderNetwork::slowAndLossyLinksGiveThePicture()
{
    QFETCH(int, delayMs);
    QFETCH(int, lossPercent);
    if (delayMs > 0 && (QStandardPaths::findExecutable("vde_switch").isEmpty()
                        || QStandardPaths::findExecutable("wirefilter").isEmpty()))
        QSKIP("vde_switch and wirefilter are not installed (scripts/setup.sh installs them)");
    // Administration tools often lie in sbin folders that PATH leaves out, so those are searched
    // too.
    if (lossPercent > 0 && QStandardPaths::findExecutable("nft").isEmpty()
        && QStandardPaths::findExecutable("nft", {"/usr/sbin", "/sbin"}).isEmpty())
        QSKIP("nft is not installed (scripts/setup.sh installs it)");
    QTemporaryDir folder;
    LinkedHosts hosts(2, folder.path(), LinkKind{delayMs, lossPercent});
    if (!hosts.made())
        QSKIP(qPrintable("network namespaces cannot be made here: " + hosts.error()));
    QCOMPARE(startServers(hosts).size(), std::size_t(2));
    // 76800 pixels of at most 2000 passes: unlike the cut test, much picture for little computing.
    const QStringList picture{"--size", "320x240", "--limit", "2000", "--region", "-0.8,-0.7,0.1"};
    const RenderRun reference = RunRender(folder.path(), picture + QStringList{"--out", "reference.png"});
    QCOMPARE(reference.exitCode, 0);
    QProcess render;
    startRender(render, hosts, folder.path(), {LinkedHosts::address(0), LinkedHosts::address(1)},
                picture + QStringList{"--out", "network.png"}, key_);
    QVERIFY(render.waitForFinished(300000));
    const QByteArray err = render.readAllStandardError();
    QVERIFY2(render.exitCode() == 0, err.constData());
    // Both servers took part: none was left out or lost on the way.
    QVERIFY2(err.count('\n') == 1 && err.contains("2 servers x 2 jobs"), err.constData());
    QCOMPARE(FirstDifference(QImage(folder.filePath("network.png")), QImage(folder.filePath("reference.png"))), -1);
    stopServers();
}

QTEST_GUILESS_MAIN(TestRenderNetwork)
#include "tst_rendernetwork.moc"
