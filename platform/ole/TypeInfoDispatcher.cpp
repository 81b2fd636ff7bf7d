/*
 * Answers late-bound calls from an interface's run-time description instead of code written per
 * interface. GetIDsOfNames maps names to ids; Invoke finds the function entry for an id and call
 * kind, converts the arguments to the declared types and passes them to the invoker with the
 * entry's slot. Failures inside the member travel through the thread's error slot, which Invoke
 * clears before the call and reads after it.
 */
#include "TypeInfoDispatcher.h"

#include "ErrorInfo.h"
#include "OleErrors.h"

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

HRESULT TypeInfoDispatcher::GetIDsOfNames(const QStringList& names, std::vector<DISPID>* dispIds) const
{
    if (!dispIds)
        return E_POINTER;
    if (names.isEmpty())
        return E_INVALIDARG;
    // Sized before the lookup, so even an unknown member leaves one DISPID_UNKNOWN per name.
    dispIds->assign(static_cast<std::size_t>(names.size()), DISPID_UNKNOWN);
    HRESULT hr = S_OK;
    const FuncInfo* member = nullptr;
    for (const FuncInfo& f : info_->functions) {
        // The first entry with the name decides the id; case is ignored.
        if (f.name.compare(names[0], Qt::CaseInsensitive) == 0) {
            member = &f;
            break;
        }
    }
    if (!member)
        return DISP_E_UNKNOWNNAME;
    (*dispIds)[0] = member->dispId;
    // Parameter names count among every entry of the member (a put's may differ from a get's).
    for (qsizetype i = 1; i < names.size(); ++i) {
        for (const FuncInfo& f : info_->functions) {
            if (f.dispId != member->dispId)
                continue;
            // A parameter's id is its position: for a member with parameters x and y, "Y" gives 1.
            // If several entries have the name, the last one's position stands.
            for (std::size_t p = 0; p < f.params.size(); ++p)
                if (!f.params[p].name.isEmpty() && f.params[p].name.compare(names[i], Qt::CaseInsensitive) == 0)
                    (*dispIds)[i] = static_cast<DISPID>(p);
        }
        // An unknown parameter does not end the loop, so the names after it are still resolved.
        if ((*dispIds)[i] == DISPID_UNKNOWN)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT TypeInfoDispatcher::Invoke(DISPID dispId, std::uint16_t flags, const std::vector<Variant>& args,
                                   Variant* result, ExcepInfo* excepInfo, std::uint32_t* argErr) const
{
    if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT)))
        return E_INVALIDARG;
    const FuncInfo* f = nullptr;
    // A put flag overrides the others. With both method and get set, a method is tried first and
    // the getter only if there is none.
    if (flags & DISPATCH_PROPERTYPUT) {
        f = info_->findFunction(dispId, InvokeKind::PropertyPut);
    } else {
        if (flags & DISPATCH_METHOD)
            f = info_->findFunction(dispId, InvokeKind::Method);
        if (!f && (flags & DISPATCH_PROPERTYGET))
            f = info_->findFunction(dispId, InvokeKind::PropertyGet);
    }
    if (!f)
        return DISP_E_MEMBERNOTFOUND;
    if (static_cast<int>(args.size()) != f->inputCount())
        return DISP_E_BADPARAMCOUNT;

    // Conversion goes into a separate vector: the caller's arguments stay unchanged, and the
    // member does not run unless all of them convert.
    std::vector<Variant> coerced(args.size());
    std::size_t next = 0;
    for (const ParamInfo& p : f->params) {
        // The return value is no argument, so next does not advance and argErr counts the caller's
        // arguments: 1 means the second.
        if (p.isRetval())
            continue;
        HRESULT hr = VariantChangeType(coerced[next], args[next], p.type);
        if (FAILED(hr)) {
            if (argErr)
                *argErr = static_cast<std::uint32_t>(next);
            return hr;
        }
        ++next;
    }

    Variant ret;
    const bool hasRetval = f->retval() != nullptr;
    // A stale record from an earlier call must not be taken for this member's.
    ClearErrorInfo();
    HRESULT hr;
    try {
        hr = invoker_(f->slot, coerced, hasRetval ? &ret : nullptr);
    } catch (...) {
        // An exception becomes a code and a thread record, so the failure path below treats it
        // like a failure the member returned.
        hr = HandleSafeCallException(std::current_exception(), info_->iid, std::string());
    }
    if (FAILED(hr)) {
        // Has to come before GetErrorInfo, which would empty the slot that this caller still needs
        // to read.
        if (!excepInfo)
            return hr;
        *excepInfo = ExcepInfo{};
        // Set even if the member left no record, so the client can still derive a message from the
        // code.
        excepInfo->scode = hr;
        if (auto info = GetErrorInfo()) {
            excepInfo->description = info->description;
            excepInfo->source = info->source;
            excepInfo->helpFile = info->helpFile;
            excepInfo->helpContext = info->helpContext;
        }
        return DISP_E_EXCEPTION;
    }
    // Written only on success; a member without a return value resets it to an empty Variant.
    if (result)
        *result = std::move(ret);
    // Returns hr rather than S_OK, so a success code such as S_FALSE reaches the caller.
    return hr;
}

} // namespace ole
