#include "FernolCalcProxy.h"

#include "FernolServ_TLB.h"

#include "ErrorInfo.h"
#include "Proxy.h"
#include "ProxyRegistry.h"

#include <mutex>

namespace {

class FernolCalcProxy final : public rpc::Proxy<IFernolCalc> {
public:
    explicit FernolCalcProxy(rpc::ObjectRef ref) : rpc::Proxy<IFernolCalc>(std::move(ref)) {}

// For example, the row of slot 10 becomes Get_Cols(std::int32_t* Value), returning call<10,
// PropertyGet, VT_I4>(Value).
#define FERNOL_CALC_PROXY_MEMBER(slot, dispId, kind, name, vt, member)                     \
    ole::HRESULT member FERNOL_CALC_PARAMETERS(kind, vt) override                          \
    {                                                                                      \
        return call<slot, ole::InvokeKind::kind, ole::vt> FERNOL_CALC_ARGUMENTS(kind, vt); \
    }
    FERNOL_CALC_MEMBERS(FERNOL_CALC_PROXY_MEMBER)
#undef FERNOL_CALC_PROXY_MEMBER

private:
    template <int slot, ole::InvokeKind kind, ole::VARTYPE vt, class... Value>
    ole::HRESULT call(Value&&... value)
    {
        // Gets are tested first because their argument is the pointer to fill, not a value to wrap
        // and send.
        if constexpr (kind == ole::InvokeKind::PropertyGet)
            return get<vt>(slot, value...);
        else if constexpr (vt == ole::VT_EMPTY)
            return callSlot(slot);
        else
            return callSlot(slot, {FernolCalcValue<vt>::wrap(value)...});
    }

    // A get whose reply must be of the member's type (any type for a variant).
    template <ole::VARTYPE vt>
    ole::HRESULT get(int slot, typename FernolCalcValue<vt>::Type* value)
    {
        // Refused here, before a round trip is spent on a value that has nowhere to go.
        if (!value)
            return ole::E_POINTER;
        ole::Variant ret;
        const ole::HRESULT hr = callSlot(slot, {}, &ret);
        if (ole::FAILED(hr))
            return hr;
        // unwrap expects a variant of exactly this type, so the check has to precede it; *value
        // stays untouched on this path and on a failed call.
        if (vt != ole::VT_VARIANT && ret.vt() != vt) {
            // The server's fault, not a value to pass on.
            ole::ClearErrorInfo();
            return ole::RPC_E_INVALID_DATA;
        }
        *value = FernolCalcValue<vt>::unwrap(std::move(ret));
        return hr;
    }
};

} // namespace

void RegisterFernolCalcProxy()
{
    // Once: calculators may be created on several threads at once, and the table is
    // only read after that.
    static std::once_flag registered;
    std::call_once(registered, [] {
        rpc::registerProxy(IID_IFernolCalc, [](rpc::ObjectRef ref) {
            return ole::ComPtr<ole::IUnknown>(static_cast<IFernolCalc*>(new FernolCalcProxy(std::move(ref))));
        });
    });
}
