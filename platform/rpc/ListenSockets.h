#pragma once

#include <QString>

#include <vector>

namespace rpc {

// A listening stream socket the service manager opened for us (systemd's socket
// activation): a Unix one with its path, or a TCP one.
struct ListenSocket {
    enum class Kind { Local, Tcp };
    int fd = -1;
    Kind kind = Kind::Local;
    QString path; // the Unix socket's file, empty for TCP
};

// Takes the sockets handed over by LISTEN_FDS (from fd 3 on) when LISTEN_PID names this
// process, and clears LISTEN_FDS, LISTEN_PID and LISTEN_FDNAMES so that no child takes
// them too. Empty when none were handed over. Throws ERpcError when a handed descriptor
// is not a listening stream socket of either kind.
std::vector<ListenSocket> takeListenSockets();

} // namespace rpc
