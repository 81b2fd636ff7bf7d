#pragma once

#include "FernolServ_TLB.h"

#include "OleErrors.h"

// A calculator as the client calls it: a get is named after its property and returns
// its value, a put or a method is named after its member; a failed call is raised as
// ole::EOleException with the server's description (ole::SafeCallCheck). Calls on an
// empty one raise EOleSysError E_POINTER. The members are those of FernolCalcMembers.h.
class SafeFernolCalc {
public:
    SafeFernolCalc() = default;
    explicit SafeFernolCalc(ole::ComPtr<IFernolCalc> calc) : calc_(std::move(calc)) {}

    const ole::ComPtr<IFernolCalc>& ptr() const { return calc_; }
    explicit operator bool() const { return static_cast<bool>(calc_); }

#define FERNOL_CALC_SAFE_MEMBER(slot, dispId, kind, name, vt, member) FERNOL_CALC_SAFE_##kind(name, member, vt)
#define FERNOL_CALC_SAFE_PropertyGet(name, member, vt)           \
    FernolCalcValue<ole::vt>::Safe name() const                  \
    {                                                            \
        FernolCalcValue<ole::vt>::Type value{};                  \
        ole::SafeCallCheck(calc().member(&value));               \
        return FernolCalcValue<ole::vt>::safe(std::move(value)); \
    }
#define FERNOL_CALC_SAFE_PropertyPut(name, member, vt) FERNOL_CALC_SAFE_CALL(PropertyPut, member, vt)
#define FERNOL_CALC_SAFE_Method(name, member, vt) FERNOL_CALC_SAFE_CALL(Method, member, vt)
#define FERNOL_CALC_SAFE_CALL(kind, member, vt)                            \
    void member FERNOL_CALC_PARAMETERS(kind, vt) const                     \
    {                                                                      \
        ole::SafeCallCheck(calc().member FERNOL_CALC_ARGUMENTS(kind, vt)); \
    }
    FERNOL_CALC_MEMBERS(FERNOL_CALC_SAFE_MEMBER)
#undef FERNOL_CALC_SAFE_MEMBER
#undef FERNOL_CALC_SAFE_PropertyGet
#undef FERNOL_CALC_SAFE_PropertyPut
#undef FERNOL_CALC_SAFE_Method
#undef FERNOL_CALC_SAFE_CALL

private:
    IFernolCalc& calc() const
    {
        if (!calc_)
            ole::OleError(ole::E_POINTER);
        return *calc_;
    }

    ole::ComPtr<IFernolCalc> calc_;
};
