#pragma once

#include "ComPtr.h"
#include "Dispatch.h"
#include "Unknown.h"

#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

namespace ole {

// Base of a reference-counted object implementing the interfaces listed. It answers
// QueryInterface for IUnknown, each listed interface and every interface that one
// extends (through its `Base`), and lets a subclass add more in queryOtherInterface.
// Objects live on the heap only: create them with MakeComObject, never on the stack
// or as a member; they are neither copied nor moved. The count is not atomic: an
// object belongs to the one thread that serves it.
namespace detail {
// An interface that forgets its own interfaceId or Base inherits its parent's, and
// QueryInterface would answer for the wrong id without a word. Catches it for
// interfaces below IDispatch, the usual kind.
template <class I>
constexpr bool declaresOwnIdentity()
{
    if constexpr (std::is_same_v<I, IUnknown> || std::is_same_v<I, IDispatch>)
        return true;
    else if constexpr (std::is_base_of_v<IDispatch, I>)
        return std::is_base_of_v<IDispatch, typename I::Base> && !(I::interfaceId == IID_IDispatch)
               && declaresOwnIdentity<typename I::Base>();
    else
        return std::is_base_of_v<typename I::Base, I> && !(I::interfaceId == I::Base::interfaceId);
}
} // namespace detail

template <class... Interfaces>
class ComObject : public Interfaces... {
    static_assert(sizeof...(Interfaces) > 0, "a COM object implements at least one interface");
    static_assert((detail::declaresOwnIdentity<Interfaces>() && ...),
                  "each interface declares its own interfaceId and its Base");

public:
    ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT QueryInterface(const GUID& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (iid == IID_IUnknown) {
            *object = static_cast<IUnknown*>(static_cast<First*>(this));
        } else if (!(findInterface<Interfaces>(iid, object) || ...)) {
            HRESULT hr = queryOtherInterface(iid, object);
            if (FAILED(hr) || !*object) {
                *object = nullptr;
                return E_NOINTERFACE;
            }
            return S_OK; // queryOtherInterface has taken the reference
        }
        AddRef();
        return S_OK;
    }

    std::uint32_t AddRef() override { return ++refCount_; }

    std::uint32_t Release() override
    {
        std::uint32_t left = --refCount_;
        if (left == 0)
            delete this;
        return left;
    }

    std::uint32_t refCount() const { return refCount_; }

protected:
    virtual ~ComObject() = default;

    // For interfaces not in the list: put a new reference into *object, or return
    // E_NOINTERFACE.
    virtual HRESULT queryOtherInterface(const GUID&, void**) { return E_NOINTERFACE; }

private:
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;

    template <class I, class Walk = I>
    bool findInterface(const GUID& iid, void** object)
    {
        if (iid == uuidof<Walk>()) {
            *object = static_cast<Walk*>(static_cast<I*>(this));
            return true;
        }
        if constexpr (!std::is_same_v<typename Walk::Base, IUnknown>)
            return findInterface<I, typename Walk::Base>(iid, object);
        return false;
    }

    std::uint32_t refCount_ = 0;
};

// Creates an object and hands out its first reference as interface I.
template <class T, class I = T, class... Args>
ComPtr<I> MakeComObject(Args&&... args)
{
    T* object = new T(std::forward<Args>(args)...);
    return ComPtr<I>(static_cast<I*>(object));
}

} // namespace ole
