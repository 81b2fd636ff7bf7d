/*
 * Brings up a private Slurm cluster and runs Slurm's commands on it. start() goes in a fixed
 * order: key, munged and its socket, slurm.conf, then slurmctld and slurmd, and last a wait for
 * the idle node. environment() points SLURM_CONF at the temporary folder, which is how daemons and
 * commands meet the same cluster. submit() notes the job ids in jobs_, and stop() cancels these
 * before it ends the daemons in reverse order. Failures leave their text in error_, which a later
 * success does not clear.
 */
#include "LocalSlurm.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>

#include <algorithm>

#include <sched.h>
#include <unistd.h>

namespace {

const QStringList Programs{"munged", "slurmctld", "slurmd", "sbatch", "scontrol", "scancel", "sinfo"};

// The caller's PATH goes first; the sbin folders are tried next since a PATH often lacks them. The
// result is empty when neither has the program, which unavailable() relies on.
QString Find(const QString& program)
{
    QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(program, {"/usr/sbin", "/usr/bin", "/sbin"});
    return path;
}

// A port no one listens on now, on the loopback address.
quint16 FreePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// The condition is asked before the clock, so one that holds at once costs no sleep and is asked
// even with a deadline of 0. The deadline is looked at between calls: a condition that itself
// blocks can run past it.
bool WaitFor(const std::function<bool()>& condition, int deadlineMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > deadlineMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// waitForEnd() takes a task as ended on these words alone. RUNNING, PENDING and COMPLETING are
// absent, so the wait goes on through them.
const QStringList EndedStates{"COMPLETED", "FAILED",    "CANCELLED", "TIMEOUT",   "NODE_FAIL",
                              "PREEMPTED", "BOOT_FAIL", "DEADLINE",  "OUT_OF_MEMORY"};

} // namespace

QString LocalSlurm::unavailable()
{
    if (::geteuid() != 0)
        return QStringLiteral("a Slurm cluster of the test's own needs root (munged, slurmctld and slurmd run as root here)");
    for (const QString& program : Programs)
        if (Find(program).isEmpty())
            return program + QStringLiteral(" is not installed (Debian packages slurm-wlm and munge; scripts/setup.sh installs them)");
    return {};
}

LocalSlurm::LocalSlurm(int cpus, bool bindTasks)
    : cpus_(cpus), bindTasks_(bindTasks), dir_(QDir::tempPath() + QStringLiteral("/fernol-slurm-XXXXXX"))
{
    // Affinity, not the number of CPUs in the machine, sets the bound: with 8 asked for and 4
    // allowed the node offers 4. If the call fails, the number asked for stands.
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        cpus_ = std::min(cpus_, CPU_COUNT(&cores));
}

LocalSlurm::~LocalSlurm()
{
    // It has to run in the destructor's body, before the members go: scancel still reads
    // slurm.conf in dir_, and the daemons still use the folder.
    stop();
}

QProcess* LocalSlurm::daemon(const QString& program, const QStringList& arguments, const QString& log)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardOutputFile(dir_.filePath(log));
    process->setProcessEnvironment(environment());
    process->start(Find(program), arguments);
    // Stored before the check, so a process that failed to start is owned here too. The pointer
    // returned stays valid until stop() clears the list.
    daemons_.push_back(std::move(process));
    if (!daemons_.back()->waitForStarted()) {
        error_ = program + QStringLiteral(" did not start: ") + daemons_.back()->errorString();
        return nullptr;
    }
    return daemons_.back().get();
}

bool LocalSlurm::start()
{
    if (!dir_.isValid()) {
        error_ = QStringLiteral("no temporary folder: ") + dir_.errorString();
        return false;
    }
    // munged wants every folder above its socket open to all.
    QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                           | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    for (const char* folder : {"state", "spool"})
        QDir(dir_.path()).mkdir(QLatin1String(folder));
    QFile key(dir_.filePath("munge.key"));
    QByteArray bytes(1024, '\0');
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    if (!key.open(QIODevice::WriteOnly) || key.write(bytes) != bytes.size()) {
        error_ = QStringLiteral("cannot write the munge key");
        return false;
    }
    // Closing flushes the buffered bytes, so munged reads the whole key. munged refuses a key file
    // that others can read, hence the owner's right alone.
    key.close();
    key.setPermissions(QFile::ReadOwner);

    const QString socket = dir_.filePath("munge.sock");
    // In the foreground munged stays the child that QProcess started, so stop() can end it; -D
    // does the same for the two Slurm daemons.
    if (!daemon("munged", {"--foreground", "--key-file=" + key.fileName(), "--socket=" + socket,
                           "--pid-file=" + dir_.filePath("munged.pid"), "--seed-file=" + dir_.filePath("munged.seed")},
                "munged.log"))
        return false;
    if (!WaitFor([&] { return QFile::exists(socket) || daemons_.back()->state() != QProcess::Running; }, 20000)
        || !QFile::exists(socket)) {
        error_ = QStringLiteral("munged did not open its socket");
        return false;
    }

    QFile config(dir_.filePath("slurm.conf"));
    if (!config.open(QIODevice::WriteOnly)) {
        error_ = QStringLiteral("cannot write slurm.conf");
        return false;
    }
    const QString d = dir_.path();
    // arg() fills the lowest number left, whatever its place in the text, so the calls must follow
    // the numbering: two ports, the socket and folder in one call, the CPUs as %5, the plugin as
    // %6. MinJobAge keeps the records of ended jobs for 600 s, which lets waitForEnd() still find
    // them.
    config.write(QStringLiteral(
                     "ClusterName=fernol\n"
                     "SlurmctldHost=localhost(127.0.0.1)\n"
                     "SlurmctldPort=%1\n"
                     "SlurmdPort=%2\n"
                     // Only the loopback address is listened on.
                     "CommunicationParameters=NoInAddrAny\n"
                     "AuthType=auth/munge\n"
                     "AuthInfo=socket=%3\n"
                     "CredType=cred/munge\n"
                     "SlurmUser=root\n"
                     "SlurmdUser=root\n"
                     "StateSaveLocation=%4/state\n"
                     "SlurmdSpoolDir=%4/spool\n"
                     "SlurmctldPidFile=%4/slurmctld.pid\n"
                     "SlurmdPidFile=%4/slurmd.pid\n"
                     "SlurmctldLogFile=%4/slurmctld.log\n"
                     "SlurmdLogFile=%4/slurmd.log\n"
                     // The node offers the CPUs said below whatever the machine has.
                     "SlurmdParameters=config_overrides\n"
                     "ProctrackType=proctrack/linuxproc\n"
                     "TaskPlugin=%6\n"
                     "SelectType=select/cons_tres\n"
                     "SelectTypeParameters=CR_Core\n"
                     "JobCompType=jobcomp/none\n"
                     "JobAcctGatherType=jobacct_gather/none\n"
                     "AccountingStorageType=accounting_storage/none\n"
                     "MpiDefault=none\n"
                     "ReturnToService=2\n"
                     "KillWait=5\n"
                     "MinJobAge=600\n"
                     // A job whose dependency failed ends instead of waiting for ever.
                     "DependencyParameters=kill_invalid_depend\n"
                     "NodeName=fernolnode NodeHostname=localhost NodeAddr=127.0.0.1 CPUs=%5 State=UNKNOWN\n"
                     "PartitionName=fernol Nodes=fernolnode Default=YES MaxTime=INFINITE State=UP\n")
                     .arg(FreePort())
                     .arg(FreePort())
                     .arg(socket, d)
                     .arg(cpus_)
                     .arg(bindTasks_ ? QStringLiteral("task/affinity") : QStringLiteral("task/none"))
                     .toUtf8());
    // The daemons read the file as they start, so it must be flushed by now.
    config.close();

    if (!daemon("slurmctld", {"-D", "-c", "-f", config.fileName()}, "slurmctld.out")
        || !daemon("slurmd", {"-D", "-N", "fernolnode", "-f", config.fileName()}, "slurmd.out"))
        return false;
    const bool idle = WaitFor(
        [&] {
            for (const auto& process : daemons_)
                if (process->state() != QProcess::Running)
                    return true;
            QProcess sinfo;
            sinfo.setProcessEnvironment(environment());
            sinfo.start(Find("sinfo"), {"-h", "-o", "%t", "-n", "fernolnode"});
            sinfo.waitForFinished(10000);
            // Until slurmctld answers, sinfo prints no state and the comparison fails, so it is
            // asked again. The bare word is needed: idle*, a node that does not respond, is not
            // enough.
            return sinfo.readAllStandardOutput().trimmed() == "idle";
        },
        30000);
    for (const auto& process : daemons_)
        if (process->state() != QProcess::Running) {
            error_ = process->program() + QStringLiteral(" ended at its start:\n") + logs();
            return false;
        }
    if (!idle) {
        error_ = QStringLiteral("the node did not become idle:\n") + logs();
        return false;
    }
    return true;
}

void LocalSlurm::stop()
{
    if (!jobs_.isEmpty()) {
        command("scancel", jobs_);
        // Their steps end before slurmd does, so no task is left behind.
        WaitFor([&] { return command("scontrol", {"show", "jobs", "-o"}).split(u'\n').filter(
                                                     QRegularExpression("JobState=(RUNNING|PENDING|COMPLETING|CONFIGURING)")).isEmpty(); },
                30000);
    }
    // Reverse of the starting order: slurmd, slurmctld and then munged, through which the other
    // two authenticate.
    for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) {
        QProcess& process = **it;
        if (process.state() == QProcess::NotRunning)
            continue;
        process.terminate();
        if (!process.waitForFinished(15000)) {
            process.kill();
            process.waitForFinished();
        }
    }
    daemons_.clear();
}

QProcessEnvironment LocalSlurm::environment(const QMap<QString, QString>& extra) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SLURM_CONF"), dir_.filePath("slurm.conf"));
    // `extra` goes in last, so it wins over the inherited variables and over SLURM_CONF.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        environment.insert(it.key(), it.value());
    return environment;
}

QString LocalSlurm::command(const QString& program, const QStringList& arguments, const QMap<QString, QString>& extra)
{
    QProcess process;
    process.setProcessEnvironment(environment(extra));
    process.start(Find(program), arguments);
    // Not ended within 30 s, crashed and a non-zero exit code are treated alike. The kill below
    // matters for the first and does nothing to a process that has ended.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        error_ = program + u' ' + arguments.join(u' ') + QStringLiteral(" failed: ")
               + QString::fromLocal8Bit(process.readAllStandardError());
        process.kill();
        process.waitForFinished();
        return {};
    }
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    // Empty, but not null, when the command printed nothing.
    return out.isNull() ? QStringLiteral("") : out;
}

QString LocalSlurm::submit(const QStringList& arguments, const QMap<QString, QString>& extra)
{
    const QString out = command("sbatch", QStringList{"--parsable"} + arguments, extra);
    // --parsable prints the id, or id;cluster: "12;fernol" gives 12. A failed command gives a null
    // string, so `job` is empty and jobs_ stays as it was.
    const QString job = out.trimmed().section(u';', 0, 0);
    if (!job.isEmpty())
        jobs_ << job;
    return job;
}

QMap<QString, QString> LocalSlurm::waitForEnd(const QString& job, int deadlineMs)
{
    QMap<QString, QString> states;
    const QRegularExpression task(QStringLiteral("(?:^| )ArrayTaskId=(\\S+)"));
    const QRegularExpression state(QStringLiteral("(?:^| )JobState=(\\S+)"));
    const bool ended = WaitFor(
        [&] {
            // Each poll starts afresh, so the result is from one answer of scontrol, not a mix of
            // several.
            states.clear();
            const QString text = command("scontrol", {"show", "job", "-o", job});
            // A failed scontrol counts as not ended yet and is tried again until the deadline.
            if (text.isNull())
                return false;
            for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
                const QString name = task.match(line).captured(1);
                const QString value = state.match(line).captured(1);
                // A range of tasks not yet started is one line, "ArrayTaskId=2-3".
                if (!EndedStates.contains(value) || name.contains(u'-') || name.contains(u','))
                    return false;
                // Without an array there is no ArrayTaskId, the capture is empty and the job
                // stands under "".
                states.insert(name, value);
            }
            return !states.isEmpty();
        },
        deadlineMs);
    if (!ended) {
        error_ = QStringLiteral("job %1 did not end in time:\n").arg(job) + logs();
        return {};
    }
    return states;
}

QString LocalSlurm::logs() const
{
    QString text;
    for (const char* name : {"munged.log", "slurmctld.out", "slurmctld.log", "slurmd.out", "slurmd.log"}) {
        QFile file(dir_.filePath(QLatin1String(name)));
        // Takes the last 2000 bytes of a log; a daemon that was not reached has no file and is
        // left out.
        if (file.open(QIODevice::ReadOnly))
            text += QStringLiteral("--- %1 (end)\n").arg(QLatin1String(name)) + QString::fromLocal8Bit(file.readAll().right(2000));
    }
    return text;
}
