#include "AcceptOne.h"

#include <cerrno>
#include <sys/socket.h>

namespace rpc {

Accepted acceptOne(int listening)
{
    for (;;) {
        const int connection = ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (connection >= 0)
            return {Accepted::Connection, connection};
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {Accepted::NoneWaiting, 0};
        // A connection that went before it was taken, or a signal: the next one.
        if (errno != EINTR && errno != ECONNABORTED && errno != EPROTO)
            return {Accepted::Failed, errno};
    }
}

} // namespace rpc
