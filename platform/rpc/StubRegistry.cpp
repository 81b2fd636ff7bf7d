#include "StubRegistry.h"

#include <unordered_map>

namespace rpc {
namespace {

std::unordered_map<ole::GUID, Stub>& stubs()
{
    static std::unordered_map<ole::GUID, Stub> table;
    return table;
}

} // namespace

void registerStub(const ole::GUID& iid, Stub stub)
{
    stubs()[iid] = std::move(stub);
}

void unregisterStub(const ole::GUID& iid)
{
    stubs().erase(iid);
}

Stub findStub(const ole::GUID& iid)
{
    const auto it = stubs().find(iid);
    return it == stubs().end() ? Stub{} : it->second;
}

} // namespace rpc
