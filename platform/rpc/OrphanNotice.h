#pragma once

#include "Unknown.h"

#include <functional>

namespace rpc {

// Told when the end of a connection (the peer closed or crashed, the network failed, the
// session expired or broke the protocol) took the last reference any session held to an
// object: no peer can reach it again. An explicit release tells nothing. `identity` is
// the object's IUnknown; the handler may drop what the program holds of it.
using OrphanHandler = std::function<void(ole::IUnknown& identity)>;

// One per program; an empty function removes it.
void setOrphanHandler(OrphanHandler handler);

// Counts the references sessions hold to one object, across every session.
void sessionHolds(ole::IUnknown* identity);
// True when that was the last one.
bool sessionDrops(ole::IUnknown* identity);
void noticeOrphan(ole::IUnknown& identity);

} // namespace rpc
