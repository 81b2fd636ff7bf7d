#pragma once

#include "ComPtr.h"
#include "Guid.h"
#include "Proxy.h"
#include "Unknown.h"

#include <functional>

namespace rpc {

// Makes the proxy for one interface. The result is the IUnknown base of the interface
// pointer, e.g. ComPtr<IUnknown>(static_cast<IMyInterface*>(new MyProxy(ref))).
using ProxyFactory = std::function<ole::ComPtr<ole::IUnknown>(ObjectRef ref)>;

// One factory per interface id, for the whole process; registering again replaces it.
void registerProxy(const ole::GUID& iid, ProxyFactory factory);

// The proxy for ref.iid: its registered factory, else a generic one for IUnknown and
// IDispatch (late binding only). Empty for an interface this process has no proxy for.
ole::ComPtr<ole::IUnknown> makeProxy(ObjectRef ref);

} // namespace rpc
