#include "Activation.h"

#include "BlockedWait.h"
#include "Channel.h"
#include "ClassRegistry.h"
#include "KeyFile.h"
#include "MachineAddress.h"
#include "OleErrors.h"
#include "ProxyRegistry.h"
#include "RpcError.h"
#include "RuntimeDirectory.h"
#include "Timeouts.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <QSysInfo>

namespace rpc {

using namespace ole;

namespace {

// Holds the path given to setClientKeyFile, empty until then. createRemote passes it to
// keyFilePath when it connects, so a new path affects later calls only.
QString& clientKeyFile()
{
    static QString path;
    return path;
}

// The object the server made, behind the proxy for its interface.
ComPtr<IUnknown> createOn(const std::shared_ptr<Channel>& channel, const GUID& clsid, const GUID& iid)
{
    const Channel::Result result = channel->create(clsid, iid);
    // A server that refused says why (a busy one, its limit).
    if (FAILED(result.hr) && result.err && !result.err->description.isEmpty())
        throw EOleSysError(result.err->description.toStdString(), result.hr);
    OleCheck(result.hr);
    ComPtr<IUnknown> proxy = makeProxy({channel, result.obj, iid});
    if (!proxy) {
        channel->release(result.obj);
        OleError(E_NOINTERFACE);
    }
    return proxy;
}

bool startServer(const QString& command)
{
    // Splits as a command line does, so a program path with spaces needs quotes. "srv --log x"
    // runs srv with the arguments --log x -Embedding.
    QStringList parts = QProcess::splitCommand(command);
    if (parts.isEmpty())
        return false;
    QProcess process;
    process.setProgram(parts.takeFirst());
    process.setArguments(parts << QStringLiteral("-Embedding"));
    // The server outlives its starter: it must not hold the starter's streams open.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // True means only that the process was launched, not that it listens yet; createLocal does the
    // waiting.
    return process.startDetached();
}

} // namespace

// Matches only the word localhost and the host name. An IP address of this machine therefore takes
// the remote path, key included.
bool namesThisMachine(const QString& machine)
{
    const QString name = machine.trimmed();
    return name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
        || name.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
}

void setClientKeyFile(const QString& path)
{
    clientKeyFile() = path;
}

ComPtr<IUnknown> createLocal(const GUID& clsid, const GUID& iid)
{
    const std::optional<QString> command =
        ClassRegistry().defaultValue(QStringLiteral("CLSID\\%1\\LocalServer32").arg(clsid.toString()));
    // Checked before any connection attempt, so a class without a registered command fails even if
    // its server is running.
    if (!command || command->trimmed().isEmpty())
        OleError(REGDB_E_CLASSNOTREG);

    QString socketPath;
    try {
        socketPath = localSocketPath(clsid);
    } catch (const ERpcError& e) {
        throw EOleSysError(e.what(), CO_E_SERVER_EXEC_FAILURE);
    }
    constexpr std::chrono::milliseconds attempt(500);
    std::shared_ptr<Channel> channel;
    // A running server is used as it is; only when none answers is the command started.
    if (FAILED(Channel::connectLocal(socketPath, attempt, channel))) {
        if (!startServer(*command))
            OleError(CO_E_SERVER_EXEC_FAILURE);
        // Of servers started at once only the one holding the lock listens: wait for it.
        // Attempts stay short, so the wait's hook runs on time.
        const QDeadlineTimer deadline(startDeadline());
        BlockedWait blocked;
        while (FAILED(Channel::connectLocal(socketPath, BlockedWait::HookPeriod, channel))) {
            if (deadline.hasExpired())
                OleError(CO_E_SERVER_EXEC_FAILURE);
            blocked.tick();
            // A refused connection can return at once; the pause keeps the loop from spinning
            // until the deadline.
            QThread::msleep(20);
        }
    }
    return createOn(channel, clsid, iid);
}

ComPtr<IUnknown> createRemote(const QString& machine, const GUID& clsid, const GUID& iid)
{
    // Comes first so that local names need neither an address nor a key file.
    if (namesThisMachine(machine))
        return createLocal(clsid, iid);
    const std::optional<MachineAddress> address = parseMachineAddress(machine);
    if (!address)
        throw EOleSysError(QStringLiteral("Invalid machine name \"%1\"").arg(machine).toStdString(), E_INVALIDARG);
    const QString keyFile = keyFilePath(clientKeyFile());
    if (keyFile.isEmpty())
        throw EOleSysError("No access key for remote servers: give --key-file PATH or set FERNOL_KEY_FILE",
                           E_ACCESSDENIED);
    QByteArray key;
    try {
        key = readKeyFile(keyFile);
    } catch (const ERpcError& e) {
        throw EOleSysError(e.what(), E_ACCESSDENIED);
    }
    std::shared_ptr<Channel> channel;
    const HRESULT hr = Channel::connectRemote(*address, key, connectDeadline(), channel);
    // Done before OleCheck, so the key is overwritten even when the connection failed and the
    // check leaves this function.
    key.fill('\0');
    OleCheck(hr);
    return createOn(channel, clsid, iid);
}

} // namespace rpc
