#pragma once

#include <QByteArray>
#include <QSslConfiguration>

namespace rpc {

// The identity a client names in the PSK handshake. Servers accept any identity: the
// key alone decides.
inline constexpr char PskIdentity[] = "fernol";

// TLS 1.2 only, the one cipher ECDHE-PSK-CHACHA20-POLY1305, no certificates.
QSslConfiguration pskConfiguration();

// Whether this Qt build can speak that configuration at all.
bool pskSupported();

// Frees what the TLS library keeps for the calling thread (its random generators). A
// thread that made connections calls it last: Qt's threads are detached, so one may
// still be freeing that state on its way out while the program exits and tears the
// library down, which loses it.
void releaseThreadTlsState();

} // namespace rpc
