/*
 * Gives IFernolCalc a C++ face: results come back as return values, and failure codes go to
 * ole::SafeCallCheck, which raises them. Every member first obtains the interface through calc(),
 * so an empty wrapper is caught before a call is made. Getters share the get template, while puts
 * and methods check their code directly.
 */
#include "SafeFernolCalc.h"

#include "OleErrors.h"

namespace {

// T is deduced from the member pointer, so Get_Cols yields std::int32_t and Get_VPixels an
// ole::Variant. The code is checked before the value is returned, so a failed get does not pass
// its initial value off as a result.
template <class T>
T get(IFernolCalc& calc, ole::HRESULT (IFernolCalc::*member)(T*))
{
    T value{};
    ole::SafeCallCheck((calc.*member)(&value));
    return value;
}

} // namespace

// The dereference relies on ole::OleError not returning when calc_ is empty.
IFernolCalc& SafeFernolCalc::calc() const
{
    if (!calc_)
        ole::OleError(ole::E_POINTER);
    return *calc_;
}

void SafeFernolCalc::Shutdown() const { ole::SafeCallCheck(calc().Shutdown()); }
std::int32_t SafeFernolCalc::ColStart() const { return get(calc(), &IFernolCalc::Get_ColStart); }
// The const on the puts covers only this wrapper; the calculator behind it does change.
void SafeFernolCalc::Set_ColStart(std::int32_t value) const { ole::SafeCallCheck(calc().Set_ColStart(value)); }
std::int32_t SafeFernolCalc::Cols() const { return get(calc(), &IFernolCalc::Get_Cols); }
void SafeFernolCalc::Set_Cols(std::int32_t value) const { ole::SafeCallCheck(calc().Set_Cols(value)); }
std::int32_t SafeFernolCalc::Lines() const { return get(calc(), &IFernolCalc::Get_Lines); }
void SafeFernolCalc::Set_Lines(std::int32_t value) const { ole::SafeCallCheck(calc().Set_Lines(value)); }
std::int32_t SafeFernolCalc::CurLine() const { return get(calc(), &IFernolCalc::Get_CurLine); }
void SafeFernolCalc::Set_CurLine(std::int32_t value) const { ole::SafeCallCheck(calc().Set_CurLine(value)); }
void SafeFernolCalc::StartCalc() const { ole::SafeCallCheck(calc().StartCalc()); }
void SafeFernolCalc::StopCalc() const { ole::SafeCallCheck(calc().StopCalc()); }
// VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE and any non-zero value counts as
// true.
bool SafeFernolCalc::Calculating() const { return get(calc(), &IFernolCalc::Get_Calculating) != ole::VARIANT_FALSE; }
double SafeFernolCalc::ReStart() const { return get(calc(), &IFernolCalc::Get_ReStart); }
void SafeFernolCalc::Set_ReStart(double value) const { ole::SafeCallCheck(calc().Set_ReStart(value)); }
double SafeFernolCalc::ImStart() const { return get(calc(), &IFernolCalc::Get_ImStart); }
void SafeFernolCalc::Set_ImStart(double value) const { ole::SafeCallCheck(calc().Set_ImStart(value)); }
double SafeFernolCalc::ReStep() const { return get(calc(), &IFernolCalc::Get_ReStep); }
void SafeFernolCalc::Set_ReStep(double value) const { ole::SafeCallCheck(calc().Set_ReStep(value)); }
double SafeFernolCalc::ImStep() const { return get(calc(), &IFernolCalc::Get_ImStep); }
void SafeFernolCalc::Set_ImStep(double value) const { ole::SafeCallCheck(calc().Set_ImStep(value)); }
std::int32_t SafeFernolCalc::IterMax() const { return get(calc(), &IFernolCalc::Get_IterMax); }
void SafeFernolCalc::Set_IterMax(std::int32_t value) const { ole::SafeCallCheck(calc().Set_IterMax(value)); }
ole::Variant SafeFernolCalc::VPixels() const { return get(calc(), &IFernolCalc::Get_VPixels); }
// The variant is passed on as it is, without a check of its type or size here.
void SafeFernolCalc::Set_VPixels(const ole::Variant& value) const { ole::SafeCallCheck(calc().Set_VPixels(value)); }
// Takes the block that WriteCalcParams builds, so nine values cost one call instead of nine puts.
void SafeFernolCalc::SetAll(const ole::Variant& params) const { ole::SafeCallCheck(calc().SetAll(params)); }
