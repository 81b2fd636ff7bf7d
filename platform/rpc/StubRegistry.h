#pragma once

#include "Guid.h"
#include "HResult.h"
#include "MemberDeclaration.h"
#include "Unknown.h"
#include "Variant.h"

#include <functional>
#include <span>
#include <vector>

namespace rpc {

// Serves the slots from 7 up of one interface on the server side. `object` is the
// pointer QueryInterface gave for that interface id (cast it to the interface), `opnum`
// the slot, `args` the decoded arguments in natural order; a get's value goes to `ret`.
// A failing member returns its HRESULT and leaves the thread's error information, which
// the endpoint sends back with the reply.
using Stub = std::function<ole::HRESULT(ole::IUnknown* object, int opnum, std::vector<ole::Variant>& args,
                                        ole::Variant& ret)>;

// One stub per interface id, for the whole process; registering again replaces it.
// `members` declares the interface's own members (static storage: it is kept as a view),
// so that the layer can tell the calls that only read (isReadingCall); a stub registered
// without them has every own member count as one that may change state.
void registerStub(const ole::GUID& iid, Stub stub, std::span<const ole::MemberDeclaration> members = {});
void unregisterStub(const ole::GUID& iid);

// Empty when no stub is registered for the interface.
Stub findStub(const ole::GUID& iid);
// The members registered with the interface's stub; empty when none are known.
std::span<const ole::MemberDeclaration> findMembers(const ole::GUID& iid);

} // namespace rpc
