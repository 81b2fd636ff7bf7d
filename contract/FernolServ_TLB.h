#pragma once

#include "FernolCalcMembers.h"
#include "FernolCalcValue.h"

#include "ComPtr.h"
#include "Dispatch.h"
#include "Guid.h"
#include "HResult.h"
#include "MemberDeclaration.h"
#include "Variant.h"

#include <QString>

#include <array>
#include <cstdint>

// The one declaration of the calculator contract that client and server share.

inline constexpr ole::GUID LIBID_FernolServ = ole::GuidFromLiteral("{CE9E081E-6845-4E6F-9C09-F766B7BF5B93}");
inline constexpr ole::GUID IID_IFernolCalc = ole::GuidFromLiteral("{C4637057-88FC-478C-BC29-425415760968}");
inline constexpr ole::GUID CLASS_FernolCalc = ole::GuidFromLiteral("{115A6E4E-FD77-42A4-8BD1-17AA1F825C56}");

// Dual interface: slots 0 to 6 are IUnknown and IDispatch, the members follow in
// slot order 7 to 31 as FernolCalcMembers.h declares them. A get returns its value
// through its parameter.
class IFernolCalc : public ole::IDispatch {
public:
    static constexpr ole::GUID interfaceId = IID_IFernolCalc;
    using Base = ole::IDispatch;

#define FERNOL_CALC_PURE_VIRTUAL(slot, dispId, kind, name, vt, member) \
    virtual ole::HRESULT member FERNOL_CALC_PARAMETERS(kind, vt) = 0;
    FERNOL_CALC_MEMBERS(FERNOL_CALC_PURE_VIRTUAL)
#undef FERNOL_CALC_PURE_VIRTUAL

protected:
    ~IFernolCalc() = default;
};

using FernolCalcMember = ole::MemberDeclaration;

// The members by slot, as the wire and the type library number them.
inline constexpr std::array FernolCalcMembers = {
#define FERNOL_CALC_ROW(slot, dispId, kind, name, vt, member) \
    FernolCalcMember{slot, dispId, ole::InvokeKind::kind, #name, ole::vt},
    FERNOL_CALC_MEMBERS(FERNOL_CALC_ROW)
#undef FERNOL_CALC_ROW
};

inline constexpr int FernolCalcFirstSlot = FernolCalcMembers.front().slot;
inline constexpr int FernolCalcLastSlot = FernolCalcMembers.back().slot;

static_assert(
    [] {
        for (std::size_t i = 0; i < FernolCalcMembers.size(); ++i)
            if (FernolCalcMembers[i].slot != 7 + static_cast<int>(i))
                return false;
        return true;
    }(),
    "the members follow IDispatch's slots 0 to 6 in slot order, without gaps");

// The member at a slot, or nullptr for a slot outside 7 to 31.
constexpr const FernolCalcMember* FernolCalcMemberAt(int slot)
{
    if (slot < FernolCalcFirstSlot || slot > FernolCalcLastSlot)
        return nullptr;
    return &FernolCalcMembers[static_cast<std::size_t>(slot - FernolCalcFirstSlot)];
}

// Creates calculators; each raises EOleSysError when creation or the query fails.
class CoFernolCalc {
public:
    // On this machine, starting the server if none runs.
    static ole::ComPtr<IFernolCalc> Create();
    // On a named machine: "host", "host:port" or "[v6]:port".
    static ole::ComPtr<IFernolCalc> CreateRemote(const QString& MachineName);
};
