// The machine-address parser on any text: a plain host it accepts, written back as
// "host:port" (or "[v6]:port"), parses to the same address.
#include "FuzzCheck.h"

#include "MachineAddress.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<rpc::MachineAddress> address = rpc::parseMachineAddress(text);
    if (!address)
        return 0;
    FUZZ_CHECK(!address->host.isEmpty());
    const QString& host = address->host;
    // Colons, brackets and spaces would read differently once the host is joined to a port, so a
    // plain host has none of them.
    const bool plain = !host.contains(QLatin1Char(':')) && !host.contains(QLatin1Char('['))
                       && !host.contains(QLatin1Char(']')) && host.trimmed() == host
                       && !host.contains(QLatin1Char(' '));
    // A host with a colon can be written back only inside brackets, which a closing bracket of its
    // own would end early.
    const bool v6 = host.contains(QLatin1Char(':')) && !host.contains(QLatin1Char(']'));
    if (!plain && !v6)
        return 0;
    // Host "::1" with port 80 becomes "[::1]:80", where the brackets keep the port's colon apart
    // from the address's own.
    const QString written = (v6 ? QLatin1Char('[') + host + QLatin1Char(']') : host)
                            + QLatin1Char(':') + QString::number(address->port);
    const std::optional<rpc::MachineAddress> again = rpc::parseMachineAddress(written);
    FUZZ_CHECK(again && again->host == host && again->port == address->port);
    return 0;
}
