/*
 * Works out the time limits for connections and calls, keeping no state: a changed environment
 * variable counts from the next request.
 */
#include "Timeouts.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>

namespace rpc {
namespace {

// Unset, non-numeric, zero and negative values all give the fallback: "250" yields 250 ms, "5s" or
// "0" the default.
std::chrono::milliseconds fromEnvironment(const char* name, std::chrono::milliseconds fallback)
{
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok && value > 0 ? std::chrono::milliseconds(value) : fallback;
}

} // namespace

std::chrono::milliseconds keepalivePeriod()
{
    return fromEnvironment("FERNOL_KEEPALIVE_MS", std::chrono::seconds(20));
}

std::chrono::milliseconds connectDeadline()
{
    return fromEnvironment("FERNOL_CONNECT_TIMEOUT_MS", std::chrono::seconds(5));
}

std::chrono::milliseconds handshakeDeadline()
{
    // The explicit type lets std::min compare seconds with milliseconds. A connect timeout of 1000
    // gives 1 s here, 8000 still 3 s.
    return std::min<std::chrono::milliseconds>(std::chrono::seconds(3), connectDeadline());
}

std::chrono::milliseconds startDeadline()
{
    return fromEnvironment("FERNOL_START_TIMEOUT_MS", std::chrono::seconds(10));
}

std::chrono::milliseconds callDeadline()
{
    return fromEnvironment("FERNOL_CALL_TIMEOUT_MS", std::chrono::seconds(5));
}

std::chrono::milliseconds callPingPeriod()
{
    return fromEnvironment("FERNOL_CALL_PING_MS", std::chrono::seconds(1));
}

} // namespace rpc
