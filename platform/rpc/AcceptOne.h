#pragma once

namespace rpc {

// One accept on a listening socket that never blocks: the connection (non-blocking,
// closed on exec), or none waiting, or a failure (its errno in `value`) after which the
// connection stays queued and the socket readable, so that accepting must pause.
struct Accepted {
    enum Kind { Connection, NoneWaiting, Failed } kind;
    int value; // the descriptor, or the errno
};
Accepted acceptOne(int listening);

} // namespace rpc
