#include "FernolCalcStub.h"

#include "ErrorInfo.h"
#include "StubRegistry.h"

namespace {

using Int32Get = ole::HRESULT (IFernolCalc::*)(std::int32_t*);
using Int32Put = ole::HRESULT (IFernolCalc::*)(std::int32_t);
using DoubleGet = ole::HRESULT (IFernolCalc::*)(double*);
using DoublePut = ole::HRESULT (IFernolCalc::*)(double);

// Errors of the call itself, not of the member: no stale error information may travel.
ole::HRESULT refuse(ole::HRESULT hr)
{
    ole::ClearErrorInfo();
    return hr;
}

// The one argument of a put, converted to the member's type.
ole::HRESULT argument(std::vector<ole::Variant>& args, ole::VARTYPE vt, ole::Variant& value)
{
    if (args.size() != 1)
        return refuse(ole::DISP_E_BADPARAMCOUNT);
    const ole::HRESULT hr = ole::VariantChangeType(value, args[0], vt);
    return ole::FAILED(hr) ? refuse(hr) : hr;
}

ole::HRESULT noArguments(std::vector<ole::Variant>& args)
{
    return args.empty() ? ole::S_OK : refuse(ole::DISP_E_BADPARAMCOUNT);
}

ole::HRESULT getInt32(IFernolCalc& calc, Int32Get get, std::vector<ole::Variant>& args, ole::Variant* ret)
{
    if (ole::HRESULT hr = noArguments(args); ole::FAILED(hr))
        return hr;
    std::int32_t value = 0;
    const ole::HRESULT hr = (calc.*get)(&value);
    if (ole::SUCCEEDED(hr))
        *ret = ole::Variant::fromI4(value);
    return hr;
}

ole::HRESULT putInt32(IFernolCalc& calc, Int32Put put, std::vector<ole::Variant>& args)
{
    ole::Variant value;
    if (ole::HRESULT hr = argument(args, ole::VT_I4, value); ole::FAILED(hr))
        return hr;
    return (calc.*put)(value.i4());
}

ole::HRESULT getDouble(IFernolCalc& calc, DoubleGet get, std::vector<ole::Variant>& args, ole::Variant* ret)
{
    if (ole::HRESULT hr = noArguments(args); ole::FAILED(hr))
        return hr;
    double value = 0.0;
    const ole::HRESULT hr = (calc.*get)(&value);
    if (ole::SUCCEEDED(hr))
        *ret = ole::Variant::fromR8(value);
    return hr;
}

ole::HRESULT putDouble(IFernolCalc& calc, DoublePut put, std::vector<ole::Variant>& args)
{
    ole::Variant value;
    if (ole::HRESULT hr = argument(args, ole::VT_R8, value); ole::FAILED(hr))
        return hr;
    return (calc.*put)(value.r8());
}

ole::HRESULT method(IFernolCalc& calc, ole::HRESULT (IFernolCalc::*member)(), std::vector<ole::Variant>& args)
{
    if (ole::HRESULT hr = noArguments(args); ole::FAILED(hr))
        return hr;
    return (calc.*member)();
}

ole::HRESULT withVariant(IFernolCalc& calc, ole::HRESULT (IFernolCalc::*member)(const ole::Variant&),
                         std::vector<ole::Variant>& args)
{
    if (args.size() != 1)
        return refuse(ole::DISP_E_BADPARAMCOUNT);
    return (calc.*member)(args[0]);
}

} // namespace

ole::HRESULT InvokeFernolCalcSlot(IFernolCalc& calc, int slot, std::vector<ole::Variant>& args, ole::Variant* ret)
{
    const FernolCalcMember* member = FernolCalcMemberAt(slot);
    if (!member)
        return refuse(ole::DISP_E_MEMBERNOTFOUND);
    if (member->kind == ole::InvokeKind::PropertyGet && !ret)
        return refuse(ole::E_POINTER);

    switch (slot) {
    case 7: return method(calc, &IFernolCalc::Shutdown, args);
    case 8: return getInt32(calc, &IFernolCalc::Get_ColStart, args, ret);
    case 9: return putInt32(calc, &IFernolCalc::Set_ColStart, args);
    case 10: return getInt32(calc, &IFernolCalc::Get_Cols, args, ret);
    case 11: return putInt32(calc, &IFernolCalc::Set_Cols, args);
    case 12: return getInt32(calc, &IFernolCalc::Get_Lines, args, ret);
    case 13: return putInt32(calc, &IFernolCalc::Set_Lines, args);
    case 14: return getInt32(calc, &IFernolCalc::Get_CurLine, args, ret);
    case 15: return putInt32(calc, &IFernolCalc::Set_CurLine, args);
    case 16: return method(calc, &IFernolCalc::StartCalc, args);
    case 17: return method(calc, &IFernolCalc::StopCalc, args);
    case 18: {
        if (ole::HRESULT hr = noArguments(args); ole::FAILED(hr))
            return hr;
        ole::VARIANT_BOOL value = ole::VARIANT_FALSE;
        const ole::HRESULT hr = calc.Get_Calculating(&value);
        if (ole::SUCCEEDED(hr))
            *ret = ole::Variant::fromBool(value != ole::VARIANT_FALSE);
        return hr;
    }
    case 19: return getDouble(calc, &IFernolCalc::Get_ReStart, args, ret);
    case 20: return putDouble(calc, &IFernolCalc::Set_ReStart, args);
    case 21: return getDouble(calc, &IFernolCalc::Get_ImStart, args, ret);
    case 22: return putDouble(calc, &IFernolCalc::Set_ImStart, args);
    case 23: return getDouble(calc, &IFernolCalc::Get_ReStep, args, ret);
    case 24: return putDouble(calc, &IFernolCalc::Set_ReStep, args);
    case 25: return getDouble(calc, &IFernolCalc::Get_ImStep, args, ret);
    case 26: return putDouble(calc, &IFernolCalc::Set_ImStep, args);
    case 27: return getInt32(calc, &IFernolCalc::Get_IterMax, args, ret);
    case 28: return putInt32(calc, &IFernolCalc::Set_IterMax, args);
    case 29: {
        if (ole::HRESULT hr = noArguments(args); ole::FAILED(hr))
            return hr;
        ole::Variant value;
        const ole::HRESULT hr = calc.Get_VPixels(&value);
        if (ole::SUCCEEDED(hr))
            *ret = std::move(value);
        return hr;
    }
    case 30: return withVariant(calc, &IFernolCalc::Set_VPixels, args);
    case 31: return withVariant(calc, &IFernolCalc::SetAll, args);
    }
    return refuse(ole::DISP_E_MEMBERNOTFOUND);
}

void RegisterFernolCalcStub()
{
    rpc::registerStub(IID_IFernolCalc, [](ole::IUnknown* object, int opnum, std::vector<ole::Variant>& args,
                                          ole::Variant& ret) {
        return InvokeFernolCalcSlot(*static_cast<IFernolCalc*>(object), opnum, args, &ret);
    });
}
