#pragma once

#include "Dispatch.h"
#include "Guid.h"
#include "Variant.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace rpc {

// Whether a call only reads, so that it may be served at once even in the middle of
// work that no change may reach: GetTypeInfoCount, GetTypeInfo, GetIDsOfNames, an
// Invoke that reaches a property get, and an own member that its interface declares a
// property get (see registerStub). Every other call may change state, and so does any
// call this process cannot judge: an interface registered without its members, an
// Invoke whose first arguments are not a dispatch id and flags. `args` are the call's
// decoded arguments; only an Invoke's are looked at.
bool isReadingCall(const ole::GUID& iid, int opnum, const std::vector<ole::Variant>& args);

// An Invoke of dispId with these flags on interface iid, resolved as late binding
// resolves it: a put never reads; a method wins where the flags allow one, else a get.
bool isReadingInvoke(const ole::GUID& iid, ole::DISPID dispId, std::uint16_t flags);

// An Invoke's first two arguments: its dispatch id and its flags (docs/protocol.md).
struct InvokeHeader
{
    ole::DISPID dispId = 0;
    std::uint16_t flags = 0;
};
// Empty when they are missing or not two VT_I4 values with flags of 16 bits.
std::optional<InvokeHeader> readInvokeHeader(const std::vector<ole::Variant>& args);

} // namespace rpc
