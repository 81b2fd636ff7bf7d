/*
 * Takes a non-blocking exclusive flock on a file and ties it to the lifetime of the returned
 * object.
 */
#include "ServerLock.h"

#include "RpcError.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace rpc {

std::unique_ptr<ServerLock> ServerLock::tryAcquire(const QString& path)
{
    // O_CLOEXEC keeps the descriptor out of executed programs, which would otherwise hold the lock
    // on after this object closes it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw ERpcError(QStringLiteral("Server lock %1 cannot be opened: %2")
                            .arg(path, QString::fromLocal8Bit(std::strerror(errno)))
                            .toStdString());
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved first because close may overwrite errno, which tells a held lock from a real
        // failure.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return nullptr;
        throw ERpcError(QStringLiteral("Server lock %1 cannot be taken: %2")
                            .arg(path, QString::fromLocal8Bit(std::strerror(error)))
                            .toStdString());
    }
    return std::unique_ptr<ServerLock>(new ServerLock(fd));
}

// Closing releases the lock; the file itself stays for the next server.
ServerLock::~ServerLock()
{
    ::close(fd_);
}

} // namespace rpc
