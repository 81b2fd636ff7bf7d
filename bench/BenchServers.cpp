#include "BenchServers.h"

#include "KeyFile.h"
#include "Activation.h"
#include "OleErrors.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace {

constexpr int StartDeadlineMs = 15000;
constexpr int StartAttempts = 3;
constexpr int StopGraceMs = 3000;

// Port 0 lets the system choose. The probe closes on return, which frees the port for the server
// to bind, so the number is likely to be free but not reserved.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw EBenchError("no free loopback port: " + probe.errorString().toStdString());
    return probe.serverPort();
}

// A folder that exists already is accepted, since mkpath succeeds then. Only the last folder of
// the path gets the owner-only permissions, so serverEnvironment calls this for the parent and
// again for its run folder.
QString privateFolder(const QString& path)
{
    if (!QDir().mkpath(path)
        || !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        throw EBenchError("cannot create the private folder " + path.toStdString());
    return path;
}

std::string outputOf(QProcess& process)
{
    const QString text = QString::fromLocal8Bit(process.readAll()).trimmed();
    return text.isEmpty() ? std::string("(no output)") : text.toStdString();
}

} // namespace

QString DefaultServerPath()
{
#ifdef FERNOL_SERVER_PATH
    return QStringLiteral(FERNOL_SERVER_PATH);
#else
    return QString();
#endif
}

BenchServers::BenchServers(const QString& serverPath)
    : serverPath_(serverPath.isEmpty() ? DefaultServerPath() : serverPath)
{
    if (serverPath_.isEmpty())
        throw EBenchError("no FernolServ was built with this program: name one with --server PATH");
    if (!QFileInfo(serverPath_).isExecutable())
        throw EBenchError("cannot run the server " + serverPath_.toStdString());
    if (!dir_.isValid())
        throw EBenchError("cannot create a temporary folder: " + dir_.errorString().toStdString());

    // Whatever this process touches stays in the private folder.
    qputenv("FERNOL_REGISTRY", folder("client/registry.ini").toLocal8Bit());
    qputenv("FERNOL_RUNTIME_DIR", privateFolder(folder("client/run")).toLocal8Bit());

    keyFile_ = folder("access.key");
    auto keyWriter = launch({"--new-key-file", keyFile_}, serverEnvironment("client"));
    if (!keyWriter->waitForFinished(StartDeadlineMs) || keyWriter->exitStatus() != QProcess::NormalExit
        || keyWriter->exitCode() != 0)
        throw EBenchError("FernolServ --new-key-file failed: " + outputOf(*keyWriter));
    qputenv("FERNOL_KEY_FILE", keyFile_.toLocal8Bit());
    rpc::setClientKeyFile(keyFile_);
}

BenchServers::~BenchServers()
{
    stopAll();
}

void BenchServers::start(int count)
{
    // startOne adds to servers_, so size() grows with each pass and a second call goes on
    // numbering: after start(4), start(1) makes server4.
    for (int i = 0; i < count; ++i)
        startOne(int(servers_.size()));
}

QStringList BenchServers::machines() const
{
    QStringList names;
    for (const Server& server : servers_)
        names << server.machine;
    return names;
}

ole::ComPtr<IFernolCalc> BenchServers::create(int index) const
{
    // at() throws std::out_of_range for an index without a server, a negative one included, as the
    // cast turns it into a huge number.
    return CoFernolCalc::CreateRemote(servers_.at(std::size_t(index)).machine);
}

void BenchServers::reachLocally(int index) const
{
    // The name must be built as in startOne, or the paths point at folders no server uses.
    const QString name = QStringLiteral("server%1").arg(index);
    qputenv("FERNOL_REGISTRY", folder(name + "/registry.ini").toLocal8Bit());
    qputenv("FERNOL_RUNTIME_DIR", folder(name + "/run").toLocal8Bit());
}

qint64 BenchServers::processId(int index) const
{
    return servers_.at(std::size_t(index)).process->processId();
}

QString BenchServers::folder(const QString& name) const
{
    return dir_.filePath(name);
}

QProcessEnvironment BenchServers::serverEnvironment(const QString& name) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    privateFolder(folder(name));
    environment.insert("FERNOL_REGISTRY", folder(name + "/registry.ini"));
    environment.insert("FERNOL_RUNTIME_DIR", privateFolder(folder(name + "/run")));
    // The copied environment can hold the key path that the constructor sets for this process;
    // servers get theirs through --key-file.
    environment.remove("FERNOL_KEY_FILE");
    // No window on anyone's desktop, and no compositor in the figures.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    return environment;
}

std::unique_ptr<QProcess> BenchServers::launch(const QStringList& arguments, const QProcessEnvironment& environment,
                                               const QStringList& wrapper) const
{
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setProcessEnvironment(environment);
    // A benchmark killed midway must not leave servers behind.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    const QStringList line = wrapper + QStringList{serverPath_} + arguments;
    process->start(line.front(), line.mid(1));
    if (!process->waitForStarted(StartDeadlineMs))
        throw EBenchError("cannot start " + serverPath_.toStdString() + ": " + process->errorString().toStdString());
    return process;
}

void BenchServers::startOne(int index)
{
    const QString name = QStringLiteral("server%1").arg(index);
    const QProcessEnvironment environment = serverEnvironment(name);
    std::string lastProblem;
    // The free port may be taken by someone else before the server binds it: try again.
    for (int attempt = 0; attempt < StartAttempts; ++attempt) {
        Server server;
        server.machine = QStringLiteral("127.0.0.1:%1").arg(freeLoopbackPort());
        server.process = launch({"--listen", server.machine, "--key-file", keyFile_}, environment);
        QDeadlineTimer deadline(StartDeadlineMs);
        while (server.process->state() != QProcess::NotRunning && !deadline.hasExpired()) {
            try {
                // The calculator is dropped at once: that it could be created is the proof that
                // the server is ready.
                CoFernolCalc::CreateRemote(server.machine);
                servers_.push_back(std::move(server));
                return;
            } catch (const ole::EOleSysError& error) {
                lastProblem = error.what();
            }
            QThread::msleep(20);
        }
        if (server.process->state() == QProcess::NotRunning) {
            lastProblem = outputOf(*server.process);
        } else {
            server.process->kill();
            server.process->waitForFinished(StartDeadlineMs);
            lastProblem = "no answer within " + std::to_string(StartDeadlineMs / 1000) + " s (" + lastProblem + ")";
        }
    }
    throw EBenchError("FernolServ on loopback did not start: " + lastProblem);
}

void BenchServers::startWrapped(const QStringList& wrapper, const QString& machine,
                                const std::function<bool()>& serving)
{
    const QProcessEnvironment environment = serverEnvironment(QStringLiteral("server%1").arg(servers_.size()));
    Server server{launch({"--listen", machine, "--key-file", keyFile_}, environment, wrapper), machine};
    QDeadlineTimer deadline(StartDeadlineMs);
    while (!serving()) {
        if (server.process->state() == QProcess::NotRunning)
            throw EBenchError("FernolServ on " + machine.toStdString() + " did not start: " + outputOf(*server.process));
        if (deadline.hasExpired())
            throw EBenchError("FernolServ on " + machine.toStdString() + " does not listen");
        server.process->waitForReadyRead(20);
    }
    servers_.push_back(std::move(server));
}

void BenchServers::stopAll()
{
    // All are asked to end before the first is waited for, so they close down side by side instead
    // of one after another.
    for (Server& server : servers_) {
        if (server.process->state() != QProcess::NotRunning)
            server.process->terminate();
    }
    // A moment to end cleanly (a wrapper such as a profiler then writes its data).
    for (Server& server : servers_) {
        if (!server.process->waitForFinished(StopGraceMs)) {
            server.process->kill();
            server.process->waitForFinished(StartDeadlineMs);
        }
    }
    servers_.clear();
}
