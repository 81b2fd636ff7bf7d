// A stand-in for systemd's socket activation (Accept=no): listens on a Unix path or a
// TCP address, and whenever a connection waits while no server runs, starts the program
// with the listening socket as fd 3, LISTEN_FDS=1 and LISTEN_PID set to its pid.
//
//   socket_activator unix:PATH PROGRAM [ARGS...]
//   socket_activator tcp:PORT PROGRAM [ARGS...]     (loopback; 0 picks a free port)
//
// Prints "listening PATH|PORT" once, then "started N" and "ended N STATUS" for each
// server it runs; a server that fails ends the activator too, with status 1, as a unit
// fails (nothing restarts it in a loop). Servers get SIGTERM when the activator dies.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "socket_activator: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

int listenOn(const std::string& address)
{
    int fd = -1;
    if (address.rfind("unix:", 0) == 0) {
        const std::string path = address.substr(5);
        sockaddr_un local {};
        local.sun_family = AF_UNIX;
        if (path.size() >= sizeof local.sun_path)
            fail("path too long");
        std::memcpy(local.sun_path, path.c_str(), path.size() + 1);
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ::umask(077);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            fail("bind");
        std::printf("listening %s\n", path.c_str());
    } else if (address.rfind("tcp:", 0) == 0) {
        sockaddr_in tcp {};
        tcp.sin_family = AF_INET;
        tcp.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        tcp.sin_port = htons(static_cast<uint16_t>(std::atoi(address.c_str() + 4)));
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        socklen_t size = sizeof tcp;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&tcp), sizeof tcp) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&tcp), &size) != 0)
            fail("bind");
        std::printf("listening %u\n", ntohs(tcp.sin_port));
    } else {
        errno = EINVAL;
        fail("address must be unix:PATH or tcp:PORT");
    }
    if (::listen(fd, 16) != 0)
        fail("listen");
    std::fflush(stdout);
    return fd;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: socket_activator unix:PATH|tcp:PORT PROGRAM [ARGS...]\n");
        return 2;
    }
    const int fd = listenOn(argv[1]);
    for (int run = 1;; ++run) {
        pollfd waiting {fd, POLLIN, 0};
        while (::poll(&waiting, 1, -1) < 0)
            if (errno != EINTR)
                fail("poll");
        const pid_t child = ::fork();
        if (child < 0)
            fail("fork");
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (fd != 3 && (::dup2(fd, 3) != 3 || ::close(fd) != 0))
                fail("dup2");
            ::setenv("LISTEN_FDS", "1", 1);
            ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
            ::execv(argv[2], argv + 2);
            fail("exec");
        }
        std::printf("started %d\n", run);
        std::fflush(stdout);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0)
            if (errno != EINTR)
                fail("waitpid");
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::printf("ended %d %d\n", run, code);
        std::fflush(stdout);
        if (code != 0)
            return 1;
    }
}
