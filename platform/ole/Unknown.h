#pragma once

#include "Guid.h"
#include "HResult.h"

#include <cstdint>

namespace ole {

// The root of every interface. An interface class names its id in `interfaceId` and
// the interface it extends in `Base` (IUnknown has none).
// Objects are never deleted through an interface: Release does that.
class IUnknown {
public:
    static constexpr GUID interfaceId = IID_IUnknown;

    // On success *object holds a new reference; on failure it is null (E_NOINTERFACE).
    virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

template <class I>
constexpr const GUID& uuidof() { return I::interfaceId; }

} // namespace ole
