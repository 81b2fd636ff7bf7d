#include "TypeInfoDispatcher.h"

namespace ole {

TypeInfoDispatcher::TypeInfoDispatcher(std::shared_ptr<const InterfaceInfo> info, SlotInvoker invoker)
    : info_(std::move(info)), invoker_(std::move(invoker))
{
}

HRESULT TypeInfoDispatcher::GetTypeInfoCount(std::uint32_t* count) const
{
    if (!count)
        return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT TypeInfoDispatcher::GetTypeInfo(std::uint32_t index, std::shared_ptr<const InterfaceInfo>* info) const
{
    if (!info)
        return E_POINTER;
    if (index != 0)
        return DISP_E_BADINDEX;
    *info = info_;
    return S_OK;
}

HRESULT TypeInfoDispatcher::GetIDsOfNames(const QStringList&, std::vector<DISPID>*) const { return E_NOTIMPL; }

HRESULT TypeInfoDispatcher::Invoke(DISPID, std::uint16_t, const std::vector<Variant>&, Variant*, ExcepInfo*,
                                   std::uint32_t*) const
{
    return E_NOTIMPL;
}

} // namespace ole
