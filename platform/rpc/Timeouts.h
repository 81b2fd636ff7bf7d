#pragma once

#include <chrono>

namespace rpc {

// Each reads its environment variable (milliseconds) once per call, so tests can shorten it.

// FERNOL_KEEPALIVE_MS, default 20 s: a client pings after this much idle time; a server
// ends a session that has been silent for three periods.
std::chrono::milliseconds keepalivePeriod();

// FERNOL_CONNECT_TIMEOUT_MS, default 5 s: reaching a server, handshake included, and
// the silence a creation request accepts.
std::chrono::milliseconds connectDeadline();

// What a server gives a TLS handshake: 3 s, or connectDeadline() when that is shorter.
std::chrono::milliseconds handshakeDeadline();

// FERNOL_START_TIMEOUT_MS, default 10 s: a started local server must answer within this.
std::chrono::milliseconds startDeadline();

// FERNOL_CALL_TIMEOUT_MS, default 5 s: how long a waiting call accepts silence from the
// server. Any frame from it (pongs included), or part of one, restarts the wait.
std::chrono::milliseconds callDeadline();

// FERNOL_CALL_PING_MS, default 1 s: a waiting call pings its server after this much
// silence, and again each period while it stays silent. A live server answers at once,
// so only a server that is gone, stopped or cut off stays silent for a whole deadline.
std::chrono::milliseconds callPingPeriod();

} // namespace rpc
