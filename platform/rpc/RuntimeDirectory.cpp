/*
 * Picks, creates and checks the per-user directory that socket and lock paths are built in, and
 * reads the user id behind a Unix socket. Both path functions go through runtimeDirectory(), so
 * each call repeats the creation and the checks and can throw ERpcError. The only shared state is
 * the message handler that was installed before the filtering one.
 */
#include "RuntimeDirectory.h"

#include "RpcError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rpc {

QString privateDirectoryProblem(const QString& path, uid_t owner)
{
    // lstat does not follow a symbolic link, so a link to a directory fails the S_ISDIR test
    // below.
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("Runtime directory %1 cannot be used: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("Runtime directory %1 is not a directory").arg(path);
    if (info.st_uid != owner)
        return QStringLiteral("Runtime directory %1 belongs to another user").arg(path);
    // Any group or other bit is enough: 0755 & 077 leaves 055, and the message shows 0755.
    if ((info.st_mode & 077) != 0)
        return QStringLiteral("Runtime directory %1 is open to group or others (mode %2); it must be 0700")
            .arg(path)
            .arg(info.st_mode & 0777, 4, 8, QLatin1Char('0'));
    return {};
}

QString runtimeDirectory()
{
    QString path = qEnvironmentVariable("FERNOL_RUNTIME_DIR");
    if (path.isEmpty()) {
        const QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
        path = base.isEmpty() ? QDir::tempPath() + QStringLiteral("/fernol-%1").arg(::getuid())
                              : base + QStringLiteral("/fernol");
    }
    path = QDir::cleanPath(QDir(path).absolutePath());
    QDir().mkpath(QFileInfo(path).absolutePath());
    // mkpath above makes only the parents; the last level is made here so that it has mode 0700
    // from the start. One that already exists is accepted only if the check below passes.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        throw ERpcError(QStringLiteral("Runtime directory %1 cannot be created: %2")
                            .arg(path, QString::fromLocal8Bit(std::strerror(errno)))
                            .toStdString());
    if (const QString problem = privateDirectoryProblem(path, ::getuid()); !problem.isEmpty())
        throw ERpcError(problem.toStdString());
    return path;
}

namespace {

QtMessageHandler qtHandler = nullptr;

void dropMissingRuntimeDirectory(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    qtHandler(type, context, message);
}

} // namespace

void quietMissingRuntimeDirectory()
{
    // A second installation would return our own handler as the previous one, and it would then
    // forward messages to itself without end.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && !qtHandler)
        qtHandler = qInstallMessageHandler(dropMissingRuntimeDirectory);
}

bool peerUserAllowed(uid_t peer, uid_t self)
{
    return peer == self;
}

std::optional<uid_t> peerUserOf(int socketDescriptor)
{
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

} // namespace rpc

namespace rpc {

QString localSocketPath(const ole::GUID& clsid)
{
    return runtimeDirectory() + QLatin1Char('/') + clsid.toString();
}

QString serverLockPath(const ole::GUID& clsid)
{
    return localSocketPath(clsid) + QStringLiteral(".lock");
}

} // namespace rpc
