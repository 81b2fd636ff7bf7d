#pragma once

#include "Unknown.h"
#include "Variant.h"

#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ole {

struct InterfaceInfo;

using DISPID = std::int32_t;
constexpr DISPID DISPID_UNKNOWN = -1;

constexpr std::uint16_t DISPATCH_METHOD = 0x1;
constexpr std::uint16_t DISPATCH_PROPERTYGET = 0x2;
constexpr std::uint16_t DISPATCH_PROPERTYPUT = 0x4;

// What a late-bound call that failed inside the member reports (with DISP_E_EXCEPTION).
struct ExcepInfo {
    std::uint16_t wCode = 0;
    std::string source;      // UTF-8
    std::string description; // UTF-8
    std::string helpFile;
    std::uint32_t helpContext = 0;
    HRESULT scode = S_OK;    // the member's own failure code

    bool operator==(const ExcepInfo&) const = default;
};

// Automation's late binding. Arguments are in natural order (first parameter first);
// for a property put the new value is the last argument.
class IDispatch : public IUnknown {
public:
    using Base = IUnknown;
    static constexpr GUID interfaceId = IID_IDispatch;

    virtual HRESULT GetTypeInfoCount(std::uint32_t* count) = 0;
    // Index 0 is the only one: the description of the interface being dispatched.
    virtual HRESULT GetTypeInfo(std::uint32_t index, std::shared_ptr<const InterfaceInfo>* info) = 0;
    // names[0] is a member, the rest its parameters' names; unknown ones get
    // DISPID_UNKNOWN and the call answers DISP_E_UNKNOWNNAME.
    virtual HRESULT GetIDsOfNames(const QStringList& names, std::vector<DISPID>* dispIds) = 0;
    // A failing member gives DISP_E_EXCEPTION with *excepInfo filled when excepInfo is
    // given; without it the member's own code, its error information left for GetErrorInfo.
    // *argErr receives the index of an argument that could not be coerced.
    virtual HRESULT Invoke(DISPID dispId, std::uint16_t flags, const std::vector<Variant>& args,
                           Variant* result, ExcepInfo* excepInfo, std::uint32_t* argErr) = 0;

protected:
    ~IDispatch() = default;
};

} // namespace ole
