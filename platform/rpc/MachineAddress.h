#pragma once

#include <QString>

#include <optional>

namespace rpc {

inline constexpr quint16 DefaultPort = 7135;

struct MachineAddress
{
    QString host;
    quint16 port = DefaultPort;
};

// "host", "host:port", "[v6]" or "[v6]:port" (a bare IPv6 address takes the default
// port). Empty on a malformed text or a port outside 0..65535.
std::optional<MachineAddress> parseMachineAddress(const QString& text);

} // namespace rpc
