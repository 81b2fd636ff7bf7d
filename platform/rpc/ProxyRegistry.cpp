/*
 * Maps interface ids to proxy factories for the whole process and makes the proxy for an object
 * reference, as ProxyCore::queryInterface needs for each interface it obtains.
 */
#include "ProxyRegistry.h"

#include "Dispatch.h"

#include <unordered_map>

namespace rpc {
namespace {

std::unordered_map<ole::GUID, ProxyFactory>& factories()
{
    static std::unordered_map<ole::GUID, ProxyFactory> table;
    return table;
}

} // namespace

void registerProxy(const ole::GUID& iid, ProxyFactory factory)
{
    factories()[iid] = std::move(factory);
}

ole::ComPtr<ole::IUnknown> makeProxy(ObjectRef ref)
{
    if (const auto found = factories().find(ref.iid); found != factories().end())
        return found->second(std::move(ref));
    // Reached only when the table has no entry, so a factory registered for IDispatch or IUnknown
    // takes precedence.
    if (ref.iid == ole::IID_IDispatch)
        return ole::ComPtr<ole::IUnknown>(static_cast<ole::IDispatch*>(new Proxy<ole::IDispatch>(std::move(ref))));
    if (ref.iid == ole::IID_IUnknown)
        return ole::ComPtr<ole::IUnknown>(new Proxy<ole::IUnknown>(std::move(ref)));
    return {};
}

} // namespace rpc
