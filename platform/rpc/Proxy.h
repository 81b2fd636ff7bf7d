#pragma once

#include "Channel.h"
#include "Dispatch.h"
#include "Guid.h"
#include "HResult.h"
#include "Variant.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

namespace rpc {

// A remote object's interface as a client holds it.
struct ObjectRef
{
    std::shared_ptr<Channel> channel;
    std::uint64_t obj = 0;
    ole::GUID iid;
};

// The part of every proxy that does not depend on its interface. Its destructor sends
// the one `release` for the object id.
class ProxyCore
{
public:
    explicit ProxyCore(ObjectRef ref);
    ~ProxyCore();
    ProxyCore(const ProxyCore&) = delete;
    ProxyCore& operator=(const ProxyCore&) = delete;

    const ObjectRef& ref() const { return ref_; }

    // Calls a slot. On failure the thread's error information holds what the server sent
    // (or is cleared when it sent none), so the caller can raise EOleException.
    ole::HRESULT callSlot(int opnum, const std::vector<ole::Variant>& args, ole::Variant* ret);

    // QueryInterface answered by the server; the new interface gets its own proxy.
    ole::HRESULT queryInterface(const ole::GUID& iid, void** object);

    ole::HRESULT getTypeInfoCount(std::uint32_t* count);
    ole::HRESULT getIDsOfNames(const QStringList& names, std::vector<ole::DISPID>* dispIds);
    ole::HRESULT invoke(ole::DISPID dispId, std::uint16_t flags, const std::vector<ole::Variant>& args,
                        ole::Variant* result, ole::ExcepInfo* excepInfo, std::uint32_t* argErr);

private:
    ObjectRef ref_;
};

namespace detail {

// IUnknown for a proxy: AddRef and Release count locally; only the last Release
// reaches the server. QueryInterface answers the proxy's own interface (and the ones it
// extends) here and asks the server for any other.
template <class Interface>
class ProxyUnknown : public Interface
{
public:
    explicit ProxyUnknown(ObjectRef ref) : core_(std::move(ref)) {}
    ProxyUnknown(const ProxyUnknown&) = delete;
    ProxyUnknown& operator=(const ProxyUnknown&) = delete;

    ole::HRESULT QueryInterface(const ole::GUID& iid, void** object) override
    {
        if (!object)
            return ole::E_POINTER;
        *object = nullptr;
        if (iid == ole::IID_IUnknown || implements<Interface>(iid)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return ole::S_OK;
        }
        return core_.queryInterface(iid, object);
    }
    std::uint32_t AddRef() override { return ++count_; }
    std::uint32_t Release() override
    {
        const std::uint32_t left = --count_;
        if (left == 0)
            delete this;
        return left;
    }

    const ObjectRef& objectRef() const { return core_.ref(); }

protected:
    virtual ~ProxyUnknown() = default;

    // For the interface's own members (slots 7 and up).
    ole::HRESULT callSlot(int opnum, const std::vector<ole::Variant>& args = {}, ole::Variant* ret = nullptr)
    {
        return core_.callSlot(opnum, args, ret);
    }

    ProxyCore core_;

private:
    template <class Walk>
    static bool implements(const ole::GUID& iid)
    {
        if (iid == ole::uuidof<Walk>())
            return true;
        if constexpr (requires { typename Walk::Base; })
            return implements<typename Walk::Base>(iid);
        return false;
    }

    std::uint32_t count_ = 0;
};

template <class Interface, bool = std::is_base_of_v<ole::IDispatch, Interface>>
class ProxyBase : public ProxyUnknown<Interface>
{
public:
    using ProxyUnknown<Interface>::ProxyUnknown;
};

// IDispatch slots 3 to 6, served by the server's object (late binding).
template <class Interface>
class ProxyBase<Interface, true> : public ProxyUnknown<Interface>
{
public:
    using ProxyUnknown<Interface>::ProxyUnknown;

    ole::HRESULT GetTypeInfoCount(std::uint32_t* count) override { return this->core_.getTypeInfoCount(count); }
    // Type information does not travel: see docs/protocol.md.
    ole::HRESULT GetTypeInfo(std::uint32_t, std::shared_ptr<const ole::InterfaceInfo>* info) override
    {
        if (info)
            info->reset();
        return ole::E_NOTIMPL;
    }
    ole::HRESULT GetIDsOfNames(const QStringList& names, std::vector<ole::DISPID>* dispIds) override
    {
        return this->core_.getIDsOfNames(names, dispIds);
    }
    ole::HRESULT Invoke(ole::DISPID dispId, std::uint16_t flags, const std::vector<ole::Variant>& args,
                        ole::Variant* result, ole::ExcepInfo* excepInfo, std::uint32_t* argErr) override
    {
        return this->core_.invoke(dispId, flags, args, result, excepInfo, argErr);
    }
};

} // namespace detail

// Base of an interface's client proxy: derive from Proxy<IMyInterface>, implement each
// member as callSlot(slot, args, &ret), and register a factory with registerProxy.
// Proxies live on the heap and are handed out through ComPtr (makeProxy); the count
// starts at 0, as with ole::ComObject.
template <class Interface>
class Proxy : public detail::ProxyBase<Interface>
{
public:
    explicit Proxy(ObjectRef ref) : detail::ProxyBase<Interface>(std::move(ref)) {}
};

} // namespace rpc
