/*
 * Reduces the peer address of a connected socket to a small comparable key, then counts such keys
 * to choose which source gives up a place. The two functions share no state; equality of the keys
 * is all that links them.
 */
#include "PeerSource.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <utility>

namespace rpc {

PeerSource peerSourceOf(qintptr descriptor)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    if (address.ss_family == AF_INET)
        return {false, ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr)};
    if (address.ss_family != AF_INET6)
        return {};
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    // An IPv4 peer on an IPv6 socket has its address in the last four bytes. Without this case all
    // such peers would share one /64 key.
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        quint32 v4 = 0;
        std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
        return {false, ntohl(v4)};
    }
    quint64 network = 0;
    for (int i = 0; i < 8; ++i)
        network = network << 8 | v6.s6_addr[i];
    return {true, network};
}

PeerSource sourceGivingWay(const std::vector<PeerSource>& held, const PeerSource& newcomer)
{
    // Few sources as a rule (a flood comes from one or a few): a list beats a map.
    std::vector<std::pair<PeerSource, int>> counts{{newcomer, 1}};
    for (const PeerSource& source : held) {
        auto found = counts.begin();
        while (found != counts.end() && found->first != source)
            ++found;
        if (found == counts.end())
            counts.emplace_back(source, 1);
        else
            ++found->second;
    }
    auto most = counts.begin(); // the newcomer's own wins a tie
    // Only a strictly larger count replaces the first entry: A, A, B held and B arriving gives two
    // each, so B is returned.
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it->second > most->second)
            most = it;
    return most->first;
}

} // namespace rpc
