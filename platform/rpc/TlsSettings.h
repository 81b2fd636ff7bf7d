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

} // namespace rpc
