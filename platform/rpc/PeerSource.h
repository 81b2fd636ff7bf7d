#pragma once

#include <QtGlobal>

#include <compare>
#include <vector>

namespace rpc {

// Where a TCP connection comes from, as the shares of connections count it: the peer's
// IPv4 address, or the /64 network of an IPv6 one (a single host may hold a whole /64).
struct PeerSource {
    bool v6 = false;
    quint64 bits = 0;
    auto operator<=>(const PeerSource&) const = default;
};

// The source of the connection on `descriptor`; one source for every connection whose
// peer cannot be told.
PeerSource peerSourceOf(qintptr descriptor);

// When a share of connections is full, the source one of whose connections makes room
// for a newcomer from `newcomer`: the source holding the most places in `held`, the
// newcomer counted with its own; on a tie the newcomer's own. So connections from one
// source, however many, only ever push out each other and those of sources that hold
// more.
PeerSource sourceGivingWay(const std::vector<PeerSource>& held, const PeerSource& newcomer);

} // namespace rpc
