// fernol-render over real links: a client host and two server hosts, each a network
// namespace of this test's own joined by veth pairs. A server cut off silently (its link
// down: packets dropped, no reset) mid-run must cost nothing but time.
#include "RenderProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

bool Run(const QStringList& arguments, QString* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("ip"), arguments);
    const bool ok = process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit
                    && process.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return ok;
}

qint64 CpuTicksOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = stat.readAll().split(')').value(1).split(' ');
    return fields.value(12).toLongLong() + fields.value(13).toLongLong();
}

bool WaitUntil(const std::function<bool()>& condition, int deadlineMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > deadlineMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// The three hosts: the client's namespace with one link to each server's.
class Hosts {
public:
    Hosts()
    {
        const QString tag = QString::number(::getpid());
        client = "fernol" + tag + "c";
        servers = {"fernol" + tag + "a", "fernol" + tag + "b"};
        made_ = Run({"netns", "add", client}, &error);
        for (int i = 0; made_ && i < 2; ++i) {
            const QString net = QStringLiteral("10.201.%1.").arg(i + 1);
            made_ = Run({"netns", "add", servers[i]}, &error)
                    && Run({"-n", client, "link", "add", link(i, true), "type", "veth", "peer", "name", link(i, false),
                            "netns", servers[i]},
                           &error)
                    && Run({"-n", client, "addr", "add", net + "1/24", "dev", link(i, true)}, &error)
                    && Run({"-n", servers[i], "addr", "add", net + "2/24", "dev", link(i, false)}, &error)
                    && Run({"-n", client, "link", "set", link(i, true), "up"}, &error)
                    && Run({"-n", servers[i], "link", "set", link(i, false), "up"}, &error)
                    && Run({"-n", servers[i], "link", "set", "lo", "up"}, &error);
        }
        made_ = made_ && Run({"-n", client, "link", "set", "lo", "up"}, &error);
    }
    ~Hosts()
    {
        Run({"netns", "del", client});
        for (const QString& server : servers)
            Run({"netns", "del", server});
    }
    bool made() const { return made_; }
    static QString link(int server, bool clientSide) { return QStringLiteral("fv%1%2").arg(server).arg(clientSide ? 'c' : 's'); }
    static QString address(int server) { return QStringLiteral("10.201.%1.2").arg(server + 1); }
    // The server's side of its link down (packets dropped without a word) or up again.
    bool setLink(int server, bool up) { return Run({"-n", servers[server], "link", "set", link(server, false), up ? "up" : "down"}); }

    QString client;
    QStringList servers;
    QString error;

private:
    bool made_ = false;
};

} // namespace

class TestRenderNetwork : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cutServerIsReportedAndItsWorkRedone();

private:
    QProcess* startServer(int index);
    QTemporaryDir dir_;
    QString key_;
    std::vector<std::unique_ptr<QProcess>> servers_;
};

void TestRenderNetwork::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("network namespaces of the test's own need root: the test over real links is skipped");
    QString output;
    if (!Run({"netns", "list"}, &output))
        QSKIP(qPrintable("network namespaces cannot be made here: " + output));
    key_ = dir_.filePath(QStringLiteral("access.key"));
    QProcess writer;
    writer.start(QStringLiteral(FERNOL_SERVER_PATH), {"--new-key-file", key_});
    QVERIFY(writer.waitForFinished(20000) && writer.exitCode() == 0);
}

QProcess* TestRenderNetwork::startServer(int index)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString home = dir_.filePath(QStringLiteral("server%1").arg(index));
    QDir().mkpath(home + "/run");
    QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert("FERNOL_REGISTRY", home + "/registry.ini");
    environment.insert("FERNOL_RUNTIME_DIR", home + "/run");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::MergedChannels);
    servers_.push_back(std::move(process));
    return servers_.back().get();
}

void TestRenderNetwork::cutServerIsReportedAndItsWorkRedone()
{
    Hosts hosts;
    if (!hosts.made())
        QSKIP(qPrintable("network namespaces cannot be made here: " + hosts.error));
    std::vector<QProcess*> servers;
    for (int i = 0; i < 2; ++i) {
        QProcess* server = startServer(i);
        server->start(QStringLiteral("ip"), {"netns", "exec", hosts.servers[i], FERNOL_SERVER_PATH, "--listen",
                                              Hosts::address(i) + ":7135", "--key-file", key_});
        QVERIFY(server->waitForStarted());
        servers.push_back(server);
    }
    const auto listening = [&](int i) {
        QString output;
        return Run({"netns", "exec", hosts.servers[i], "ss", "-ltn"}, &output) && output.contains(":7135");
    };
    QVERIFY(WaitUntil([&] { return listening(0) && listening(1); }, 20000));

    QTemporaryDir folder;
    const QStringList picture{"--size", "640x480", "--limit", "8000", "--region", "-0.8,-0.7,0.1"};
    const RenderRun reference = RunRender(folder.path(), picture + QStringList{"--out", "reference.png"});
    QCOMPARE(reference.exitCode, 0);

    // The run, from the client host; the first server is cut off once it computes.
    const qint64 pid = servers[0]->processId();
    const qint64 idle = CpuTicksOf(pid);
    QProcess render;
    render.setProcessChannelMode(QProcess::SeparateChannels);
    render.setWorkingDirectory(folder.path());
    QElapsedTimer clock;
    clock.start();
    render.start(QStringLiteral("ip"), QStringList{"netns", "exec", hosts.client, FERNOL_RENDER_PATH, "--servers",
                                                   Hosts::address(0) + "," + Hosts::address(1), "--key-file", key_,
                                                   "--out", "network.png"}
                                           + picture);
    QVERIFY(render.waitForStarted());
    QVERIFY(WaitUntil([&] { return render.state() != QProcess::Running || CpuTicksOf(pid) >= idle + 3; }, 60000));
    QCOMPARE(render.state(), QProcess::Running);
    QVERIFY(hosts.setLink(0, false));
    const qint64 cut = clock.elapsed();
    QByteArray err;
    qint64 notice = -1;
    QVERIFY(WaitUntil([&] {
        err += render.readAllStandardError();
        if (notice < 0 && err.contains(Hosts::address(0).toLatin1() + ":"))
            notice = clock.elapsed();
        return render.state() != QProcess::Running;
    }, 120000));
    err += render.readAllStandardError();
    const qint64 finished = clock.elapsed();
    qInfo("partition timeline: cut at %lld ms, noticed at %lld ms (%lld ms after the cut), finished at %lld ms; %s",
          cut, notice, notice - cut, finished, err.constData());
    QCOMPARE(render.exitCode(), 0);
    QVERIFY2(notice >= 0, err.constData());
    QVERIFY2(err.contains("its tile goes to another worker"), err.constData());
    QCOMPARE(FirstDifference(QImage(folder.filePath("network.png")), QImage(folder.filePath("reference.png"))), -1);

    // Healed, the server serves the next run.
    QVERIFY(hosts.setLink(0, true));
    QProcess again;
    again.setWorkingDirectory(folder.path());
    again.start(QStringLiteral("ip"), QStringList{"netns", "exec", hosts.client, FERNOL_RENDER_PATH, "--servers",
                                                  Hosts::address(0), "--key-file", key_, "--out", "healed.png"}
                                          + picture);
    QVERIFY(again.waitForFinished(180000));
    QVERIFY2(again.exitCode() == 0, again.readAllStandardError().constData());
    QCOMPARE(FirstDifference(QImage(folder.filePath("healed.png")), QImage(folder.filePath("reference.png"))), -1);

    for (QProcess* server : servers) {
        server->kill();
        server->waitForFinished();
    }
}

QTEST_GUILESS_MAIN(TestRenderNetwork)
#include "tst_rendernetwork.moc"
