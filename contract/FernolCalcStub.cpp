#include "FernolCalcStub.h"

#include "ErrorInfo.h"
#include "StubRegistry.h"

#include <iterator>

namespace {

using Args = std::vector<ole::Variant>;
using Invoker = ole::HRESULT (*)(IFernolCalc& calc, Args& args, ole::Variant* ret);

// Errors of the call itself, not of the member: no stale error information may travel.
ole::HRESULT refuse(ole::HRESULT hr)
{
    ole::ClearErrorInfo();
    return hr;
}

ole::HRESULT noArguments(const Args& args)
{
    return args.empty() ? ole::S_OK : refuse(ole::DISP_E_BADPARAMCOUNT);
}

// One member's call from variants: a get's value goes to *ret; a value taken is converted
// to the member's type, except a variant, which the member takes as it came.
template <auto member, ole::InvokeKind kind, ole::VARTYPE vt>
ole::HRESULT invoke(IFernolCalc& calc, Args& args, ole::Variant* ret)
{
    if constexpr (kind == ole::InvokeKind::PropertyGet) {
        using Value = FernolCalcValue<vt>;
        if (ole::HRESULT hr = noArguments(args); ole::FAILED(hr))
            return hr;
        typename Value::Type value{};
        const ole::HRESULT hr = (calc.*member)(&value);
        if (ole::SUCCEEDED(hr))
            *ret = Value::wrap(std::move(value));
        return hr;
    } else if constexpr (vt == ole::VT_EMPTY) {
        if (ole::HRESULT hr = noArguments(args); ole::FAILED(hr))
            return hr;
        return (calc.*member)();
    } else {
        if (args.size() != 1)
            return refuse(ole::DISP_E_BADPARAMCOUNT);
        if constexpr (vt == ole::VT_VARIANT) {
            return (calc.*member)(args[0]);
        } else {
            ole::Variant value;
            if (ole::HRESULT hr = ole::VariantChangeType(value, args[0], vt); ole::FAILED(hr))
                return refuse(hr);
            return (calc.*member)(FernolCalcValue<vt>::unwrap(value));
        }
    }
}

// By slot, from the first member on.
constexpr Invoker Invokers[] = {
#define FERNOL_CALC_INVOKER(slot, dispId, kind, name, vt, member) \
    &invoke<&IFernolCalc::member, ole::InvokeKind::kind, ole::vt>,
    FERNOL_CALC_MEMBERS(FERNOL_CALC_INVOKER)
#undef FERNOL_CALC_INVOKER
};
static_assert(std::size(Invokers) == FernolCalcMembers.size());

} // namespace

ole::HRESULT InvokeFernolCalcSlot(IFernolCalc& calc, int slot, std::vector<ole::Variant>& args, ole::Variant* ret)
{
    const FernolCalcMember* member = FernolCalcMemberAt(slot);
    if (!member)
        return refuse(ole::DISP_E_MEMBERNOTFOUND);
    if (member->kind == ole::InvokeKind::PropertyGet && !ret)
        return refuse(ole::E_POINTER);
    return Invokers[slot - FernolCalcFirstSlot](calc, args, ret);
}

void RegisterFernolCalcStub()
{
    rpc::registerStub(
        IID_IFernolCalc,
        [](ole::IUnknown* object, int opnum, std::vector<ole::Variant>& args, ole::Variant& ret) {
            return InvokeFernolCalcSlot(*static_cast<IFernolCalc*>(object), opnum, args, &ret);
        },
        FernolCalcMembers);
}
