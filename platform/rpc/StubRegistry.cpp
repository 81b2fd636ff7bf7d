/*
 * Maps an interface id to its stub and declared members in one process-wide table that
 * registration and lookup share.
 */
#include "StubRegistry.h"

#include <unordered_map>

namespace rpc {
namespace {

struct Registered
{
    Stub stub;
    std::span<const ole::MemberDeclaration> members;
};

std::unordered_map<ole::GUID, Registered>& stubs()
{
    // Built on first use, so a registration made during static initialisation finds it ready.
    static std::unordered_map<ole::GUID, Registered> table;
    return table;
}

} // namespace

void registerStub(const ole::GUID& iid, Stub stub, std::span<const ole::MemberDeclaration> members)
{
    stubs()[iid] = {std::move(stub), members};
}

void unregisterStub(const ole::GUID& iid)
{
    stubs().erase(iid);
}

// Returns a copy, so a caller can go on running the stub after the id is registered again or
// removed.
Stub findStub(const ole::GUID& iid)
{
    const auto it = stubs().find(iid);
    return it == stubs().end() ? Stub{} : it->second.stub;
}

std::span<const ole::MemberDeclaration> findMembers(const ole::GUID& iid)
{
    const auto it = stubs().find(iid);
    return it == stubs().end() ? std::span<const ole::MemberDeclaration>{} : it->second.members;
}

} // namespace rpc
