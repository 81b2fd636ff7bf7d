/*
 * Gives a test its own directory and environment, and owns the processes started in it. The
 * constructor swaps three variables and the destructor puts them back after ending what still
 * runs. Every start goes through startProgram, which keeps the QProcess in Processes, so the
 * pointers handed out stay valid until the sandbox is destroyed.
 */
#include "ServerSandbox.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>


#include <sys/resource.h>


namespace {

// Null and empty differ here: null removes the variable. qgetenv gives null for an unset one, so
// passing the returned value back restores that state too.
QByteArray swapEnv(const char* name, const QByteArray& value)
{
    const QByteArray old = qgetenv(name);
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
    return old;
}

} // namespace

// Only the pointer to the name is kept, so the text must outlive this object, as a literal does.
ScopedEnvironment::ScopedEnvironment(const char* name, const QByteArray& value)
    : Name(name)
    , Saved(swapEnv(name, value))
{
}

ScopedEnvironment::~ScopedEnvironment()
{
    swapEnv(Name, Saved);
}

ServerSandbox::ServerSandbox()
{
    QDir(Dir.path()).mkdir("run");
    QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    SavedRegistry = swapEnv("FERNOL_REGISTRY", registryPath().toLocal8Bit());
    SavedRuntime = swapEnv("FERNOL_RUNTIME_DIR", runtimeDir().toLocal8Bit());
    SavedKey = swapEnv("FERNOL_KEY_FILE", QByteArray());
}

ServerSandbox::~ServerSandbox()
{
    // Processes are ended here in the body because Dir, a member, removes the directory only
    // afterwards.
    for (auto& process : Processes) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    swapEnv("FERNOL_REGISTRY", SavedRegistry);
    swapEnv("FERNOL_RUNTIME_DIR", SavedRuntime);
    swapEnv("FERNOL_KEY_FILE", SavedKey);
}

bool ServerSandbox::run(const QStringList& arguments, int* exitCode, QString* output)
{
    QProcess* process = start(arguments);
    if (!waitForEnd(process))
        return false;
    // A crash is reported as -1. After a timeout neither output argument is touched.
    if (exitCode)
        *exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    if (output)
        *output = QString::fromLocal8Bit(process->readAll());
    return true;
}

QProcess* ServerSandbox::start(const QStringList& arguments)
{
    return startProgram(QStringLiteral(FERNOL_SERVER_PATH), arguments);
}

QProcess* ServerSandbox::startProgram(const QString& program, const QStringList& arguments, bool merged)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(merged ? QProcess::MergedChannels : QProcess::SeparateChannels);
    if (DescriptorLimit > 0) {
        const rlimit limit{rlim_t(DescriptorLimit), rlim_t(DescriptorLimit)};
        // This runs in the child before the program is loaded, so the test's own limit stays as it
        // is.
        process->setChildProcessModifier([limit] { ::setrlimit(RLIMIT_NOFILE, &limit); });
    }
    process->start(program, arguments);
    process->waitForStarted(10000);
    Processes.push_back(std::move(process));
    return Processes.back().get();
}

bool ServerSandbox::waitForEnd(QProcess* process, int deadlineMs)
{
    // waitForFinished returns false for a process that has already ended, so the state is tested
    // first.
    return process->state() == QProcess::NotRunning || process->waitForFinished(deadlineMs);
}

QString ServerSandbox::newKeyFile(const QString& name)
{
    const QString file = path(name);
    int exitCode = -1;
    if (!run({"--new-key-file", file}, &exitCode) || exitCode != 0)
        return QString();
    return file;
}

quint16 ServerSandbox::freePort()
{
    QTcpServer probe;
    // Port 0 lets the system choose; the probe releases the port on return so that a server can
    // bind it.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool readUntil(QProcess* process, const QString& text, QString& output, int deadlineMs)
{
    pollUntil([&] {
        // The state is taken before the read, so text printed just before the exit is still
        // collected. Output accumulates, so "rea" followed by "dy" matches "ready".
        const bool ended = process->state() == QProcess::NotRunning;
        output += QString::fromLocal8Bit(process->readAll());
        return ended || output.contains(text);
    }, deadlineMs);
    return output.contains(text);
}
