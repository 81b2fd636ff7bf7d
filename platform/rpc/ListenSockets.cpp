/*
 * Takes over listening sockets that were opened before this process started and announced in
 * environment variables. takeListenSockets reads and clears the variables, then passes each
 * descriptor to classify, which checks it and tells TCP from Unix sockets. A descriptor that fails
 * a check throws out of the whole call, so no partial list is returned.
 */
#include "ListenSockets.h"

#include "RpcError.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace rpc {
namespace {

constexpr int FirstFd = 3;

[[noreturn]] void refuse(int fd, const char* why)
{
    throw ERpcError(QStringLiteral("Socket %1 handed over by the service manager %2").arg(fd).arg(QLatin1String(why)).toStdString());
}

// Returns -1 when the option cannot be read, which matches neither value classify compares with,
// so a failed query refuses the socket.
int intOption(int fd, int name)
{
    int value = 0;
    socklen_t size = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, name, &value, &size) != 0)
        return -1;
    return value;
}

ListenSocket classify(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode))
        refuse(fd, "is not a socket");
    if (intOption(fd, SO_TYPE) != SOCK_STREAM || intOption(fd, SO_ACCEPTCONN) != 1)
        refuse(fd, "is not a listening stream socket");
    sockaddr_storage address {};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        refuse(fd, "has no address");
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    switch (address.ss_family) {
    case AF_INET:
    case AF_INET6:
        return {fd, ListenSocket::Kind::Tcp, {}};
    case AF_UNIX: {
        const auto& local = reinterpret_cast<const sockaddr_un&>(address);
        // The length from getsockname tells how much of sun_path is filled. It can be 0 for an
        // unnamed socket, so room is tested before the first byte is read; the path may lack a
        // final zero, hence strnlen.
        const std::size_t room = size - offsetof(sockaddr_un, sun_path);
        if (room == 0 || local.sun_path[0] == '\0')
            refuse(fd, "has no path (abstract or unnamed Unix sockets are not served)");
        return {fd, ListenSocket::Kind::Local, QString::fromLocal8Bit(local.sun_path, int(::strnlen(local.sun_path, room)))};
    }
    default:
        refuse(fd, "is neither a Unix nor a TCP socket");
    }
}

} // namespace

std::vector<ListenSocket> takeListenSockets()
{
    const QByteArray pid = qgetenv("LISTEN_PID");
    const QByteArray fds = qgetenv("LISTEN_FDS");
    // Cleared before the checks, so values that name another process or do not parse are not
    // passed on to children either.
    qunsetenv("LISTEN_PID");
    qunsetenv("LISTEN_FDS");
    qunsetenv("LISTEN_FDNAMES");

    bool pidOk = false;
    bool countOk = false;
    const qlonglong forPid = pid.toLongLong(&pidOk);
    const int count = fds.toInt(&countOk);
    // Meant for another process (a parent that did not clear them): not ours to take.
    if (!pidOk || !countOk || forPid != ::getpid() || count <= 0)
        return {};

    std::vector<ListenSocket> sockets;
    // With LISTEN_FDS=2 this takes descriptors 3 and 4.
    for (int fd = FirstFd; fd < FirstFd + count; ++fd)
        sockets.push_back(classify(fd));
    return sockets;
}

} // namespace rpc
