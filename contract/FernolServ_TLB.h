#pragma once

#include "ComPtr.h"
#include "Dispatch.h"
#include "Guid.h"
#include "HResult.h"
#include "TypeLibrary.h"
#include "Variant.h"

#include <QString>

#include <array>
#include <cstdint>

// The one declaration of the calculator contract that client and server share.

inline constexpr ole::GUID LIBID_FernolServ = ole::GuidFromLiteral("{CE9E081E-6845-4E6F-9C09-F766B7BF5B93}");
inline constexpr ole::GUID IID_IFernolCalc = ole::GuidFromLiteral("{C4637057-88FC-478C-BC29-425415760968}");
inline constexpr ole::GUID CLASS_FernolCalc = ole::GuidFromLiteral("{115A6E4E-FD77-42A4-8BD1-17AA1F825C56}");

// Dual interface: slots 0 to 6 are IUnknown and IDispatch, the members follow in
// slot order 7 to 31. A get returns its value through the last parameter.
class IFernolCalc : public ole::IDispatch {
public:
    static constexpr ole::GUID interfaceId = IID_IFernolCalc;
    using Base = ole::IDispatch;

    virtual ole::HRESULT Shutdown() = 0;
    virtual ole::HRESULT Get_ColStart(std::int32_t* Value) = 0;
    virtual ole::HRESULT Set_ColStart(std::int32_t Value) = 0;
    virtual ole::HRESULT Get_Cols(std::int32_t* Value) = 0;
    virtual ole::HRESULT Set_Cols(std::int32_t Value) = 0;
    virtual ole::HRESULT Get_Lines(std::int32_t* Value) = 0;
    virtual ole::HRESULT Set_Lines(std::int32_t Value) = 0;
    virtual ole::HRESULT Get_CurLine(std::int32_t* Value) = 0;
    virtual ole::HRESULT Set_CurLine(std::int32_t Value) = 0;
    virtual ole::HRESULT StartCalc() = 0;
    virtual ole::HRESULT StopCalc() = 0;
    virtual ole::HRESULT Get_Calculating(ole::VARIANT_BOOL* Value) = 0;
    virtual ole::HRESULT Get_ReStart(double* Value) = 0;
    virtual ole::HRESULT Set_ReStart(double Value) = 0;
    virtual ole::HRESULT Get_ImStart(double* Value) = 0;
    virtual ole::HRESULT Set_ImStart(double Value) = 0;
    virtual ole::HRESULT Get_ReStep(double* Value) = 0;
    virtual ole::HRESULT Set_ReStep(double Value) = 0;
    virtual ole::HRESULT Get_ImStep(double* Value) = 0;
    virtual ole::HRESULT Set_ImStep(double Value) = 0;
    virtual ole::HRESULT Get_IterMax(std::int32_t* Value) = 0;
    virtual ole::HRESULT Set_IterMax(std::int32_t Value) = 0;
    virtual ole::HRESULT Get_VPixels(ole::Variant* Value) = 0;
    virtual ole::HRESULT Set_VPixels(const ole::Variant& Value) = 0;
    virtual ole::HRESULT SetAll(const ole::Variant& Params) = 0;

protected:
    ~IFernolCalc() = default;
};

struct FernolCalcMember {
    int slot;
    ole::DISPID dispId;
    ole::InvokeKind kind;
    const char* name;
};

inline constexpr int FernolCalcFirstSlot = 7;
inline constexpr int FernolCalcLastSlot = 31;

// The members by slot, as the wire and the type library number them.
extern const std::array<FernolCalcMember, 25> FernolCalcMembers;

// The member at a slot, or nullptr for a slot outside 7 to 31.
const FernolCalcMember* FernolCalcMemberAt(int slot);

// Creates calculators; each raises EOleSysError when creation or the query fails.
class CoFernolCalc {
public:
    // On this machine, starting the server if none runs.
    static ole::ComPtr<IFernolCalc> Create();
    // On a named machine: "host", "host:port" or "[v6]:port".
    static ole::ComPtr<IFernolCalc> CreateRemote(const QString& MachineName);
};
