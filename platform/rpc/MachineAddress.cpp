/*
 * Splits an address text into host and port, keeping the default port where none is given.
 * Brackets are handled first, then a bare IPv6 address, then a host with an optional port; whether
 * the host exists or is a valid address is not checked.
 */
#include "MachineAddress.h"

namespace rpc {
namespace {

std::optional<quint16> parsePort(const QString& text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    // toUInt takes a leading plus sign, so "+80" has to be refused here.
    if (!ok || port > 65535 || text.startsWith(QLatin1Char('+')))
        return std::nullopt;
    return quint16(port);
}

} // namespace

std::optional<MachineAddress> parseMachineAddress(const QString& input)
{
    const QString text = input.trimmed();
    MachineAddress address;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        // Catches a missing bracket (-1) and the empty "[]" (1). For "[::1]:80" close is 4, which
        // gives the host "::1" and the rest ":80".
        if (close < 2)
            return std::nullopt;
        address.host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return std::nullopt;
            const auto port = parsePort(rest.mid(1));
            if (!port)
                return std::nullopt;
            address.port = *port;
        }
        return address;
    }
    // With several colons no port can be told apart: "::1:80" becomes the host as a whole.
    if (text.count(QLatin1Char(':')) > 1) {
        address.host = text;
        return address;
    }
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    address.host = colon < 0 ? text : text.left(colon);
    if (colon >= 0) {
        const auto port = parsePort(text.mid(colon + 1));
        if (!port)
            return std::nullopt;
        address.port = *port;
    }
    if (address.host.isEmpty() || address.host.contains(QLatin1Char(' ')))
        return std::nullopt;
    return address;
}

} // namespace rpc
