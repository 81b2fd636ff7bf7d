#include "FernolCalcProxy.h"

#include "ErrorInfo.h"
#include "ProxyRegistry.h"

namespace {

// A reply of the wrong type is the server's fault, not a value to pass on.
ole::HRESULT badReply()
{
    ole::ClearErrorInfo();
    return ole::RPC_E_INVALID_DATA;
}

} // namespace

FernolCalcProxy::FernolCalcProxy(rpc::ObjectRef ref) : rpc::Proxy<IFernolCalc>(std::move(ref)) {}

// A get whose reply must be of type vt; read takes the value out of the reply.
template <class T, class Read>
ole::HRESULT FernolCalcProxy::get(int slot, ole::VARTYPE vt, T* value, Read read)
{
    if (!value)
        return ole::E_POINTER;
    ole::Variant ret;
    const ole::HRESULT hr = callSlot(slot, {}, &ret);
    if (ole::FAILED(hr))
        return hr;
    if (ret.vt() != vt)
        return badReply();
    *value = read(ret);
    return hr;
}

ole::HRESULT FernolCalcProxy::getInt32(int slot, std::int32_t* value)
{
    return get(slot, ole::VT_I4, value, [](const ole::Variant& v) { return v.i4(); });
}

ole::HRESULT FernolCalcProxy::getDouble(int slot, double* value)
{
    return get(slot, ole::VT_R8, value, [](const ole::Variant& v) { return v.r8(); });
}

ole::HRESULT FernolCalcProxy::put(int slot, const ole::Variant& value)
{
    return callSlot(slot, {value});
}

ole::HRESULT FernolCalcProxy::Shutdown() { return callSlot(7); }
ole::HRESULT FernolCalcProxy::Get_ColStart(std::int32_t* Value) { return getInt32(8, Value); }
ole::HRESULT FernolCalcProxy::Set_ColStart(std::int32_t Value) { return put(9, Value); }
ole::HRESULT FernolCalcProxy::Get_Cols(std::int32_t* Value) { return getInt32(10, Value); }
ole::HRESULT FernolCalcProxy::Set_Cols(std::int32_t Value) { return put(11, Value); }
ole::HRESULT FernolCalcProxy::Get_Lines(std::int32_t* Value) { return getInt32(12, Value); }
ole::HRESULT FernolCalcProxy::Set_Lines(std::int32_t Value) { return put(13, Value); }
ole::HRESULT FernolCalcProxy::Get_CurLine(std::int32_t* Value) { return getInt32(14, Value); }
ole::HRESULT FernolCalcProxy::Set_CurLine(std::int32_t Value) { return put(15, Value); }
ole::HRESULT FernolCalcProxy::StartCalc() { return callSlot(16); }
ole::HRESULT FernolCalcProxy::StopCalc() { return callSlot(17); }

ole::HRESULT FernolCalcProxy::Get_Calculating(ole::VARIANT_BOOL* Value)
{
    return get(18, ole::VT_BOOL, Value, [](const ole::Variant& v) { return v.boolVal(); });
}

ole::HRESULT FernolCalcProxy::Get_ReStart(double* Value) { return getDouble(19, Value); }
ole::HRESULT FernolCalcProxy::Set_ReStart(double Value) { return put(20, Value); }
ole::HRESULT FernolCalcProxy::Get_ImStart(double* Value) { return getDouble(21, Value); }
ole::HRESULT FernolCalcProxy::Set_ImStart(double Value) { return put(22, Value); }
ole::HRESULT FernolCalcProxy::Get_ReStep(double* Value) { return getDouble(23, Value); }
ole::HRESULT FernolCalcProxy::Set_ReStep(double Value) { return put(24, Value); }
ole::HRESULT FernolCalcProxy::Get_ImStep(double* Value) { return getDouble(25, Value); }
ole::HRESULT FernolCalcProxy::Set_ImStep(double Value) { return put(26, Value); }
ole::HRESULT FernolCalcProxy::Get_IterMax(std::int32_t* Value) { return getInt32(27, Value); }
ole::HRESULT FernolCalcProxy::Set_IterMax(std::int32_t Value) { return put(28, Value); }

ole::HRESULT FernolCalcProxy::Get_VPixels(ole::Variant* Value)
{
    if (!Value)
        return ole::E_POINTER;
    ole::Variant ret;
    const ole::HRESULT hr = callSlot(29, {}, &ret);
    if (ole::SUCCEEDED(hr))
        *Value = std::move(ret);
    return hr;
}

ole::HRESULT FernolCalcProxy::Set_VPixels(const ole::Variant& Value) { return put(30, Value); }
ole::HRESULT FernolCalcProxy::SetAll(const ole::Variant& Params) { return put(31, Params); }

void RegisterFernolCalcProxy()
{
    rpc::registerProxy(IID_IFernolCalc, [](rpc::ObjectRef ref) {
        return ole::ComPtr<ole::IUnknown>(static_cast<IFernolCalc*>(new FernolCalcProxy(std::move(ref))));
    });
}
