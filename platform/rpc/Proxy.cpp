/*
 * Turns a proxy's calls into channel requests for one remote object id and turns the answers back
 * into COM results. callSlot, getIDsOfNames and invoke leave the server's error information on the
 * calling thread when they fail, except where invoke reports it through ExcepInfo. queryInterface
 * may receive a new object id, which then belongs to a proxy of its own with its own release.
 */
#include "Proxy.h"

#include "ErrorInfo.h"
#include "ProxyRegistry.h"
#include "Slots.h"
#include "VarArray.h"

#include <QtEndian>

namespace rpc {

using namespace ole;

namespace {

ErrorInfo fromFields(const ErrorFields& f)
{
    ErrorInfo info;
    info.description = f.description.toStdString();
    info.source = f.source.toStdString();
    // Text that does not parse as a GUID becomes GUID_NULL, so a bad id does not lose the
    // description.
    info.guid = GUID::fromString(f.guid).value_or(GUID_NULL);
    info.helpFile = f.helpFile.toStdString();
    info.helpContext = std::uint32_t(f.helpContext);
    return info;
}

// Leaves exactly what the server sent for the caller's error handling.
void keepErrorInfo(const Channel::Result& result)
{
    // Clearing matters as much as setting: an error left by an earlier call would otherwise be
    // taken for this one's.
    if (result.err)
        SetErrorInfo(fromFields(*result.err));
    else
        ClearErrorInfo();
}

} // namespace

ProxyCore::ProxyCore(ObjectRef ref) : ref_(std::move(ref)) {}

ProxyCore::~ProxyCore()
{
    if (ref_.channel)
        ref_.channel->release(ref_.obj);
}

HRESULT ProxyCore::callSlot(int opnum, const std::vector<Variant>& args, Variant* ret)
{
    Channel::Result result = ref_.channel->call(ref_.obj, ref_.iid, opnum, args);
    // Only failure codes stop here; other success codes reach the caller unchanged along with the
    // result. On failure *ret keeps its old value.
    if (FAILED(result.hr)) {
        keepErrorInfo(result);
        return result.hr;
    }
    if (ret)
        *ret = std::move(result.ret);
    return result.hr;
}

HRESULT ProxyCore::queryInterface(const GUID& iid, void** object)
{
    Channel::Result result = ref_.channel->call(ref_.obj, ref_.iid, SlotQueryInterface, {Variant::fromBstr(iid.toString())});
    if (FAILED(result.hr))
        return result.hr;
    if (result.obj == 0)
        return E_NOINTERFACE;
    ComPtr<IUnknown> proxy = makeProxy({ref_.channel, result.obj, iid});
    // The server already holds a reference under the new id, and with no proxy no destructor would
    // give it back, so it is released here.
    if (!proxy) {
        ref_.channel->release(result.obj);
        return E_NOINTERFACE;
    }
    *object = proxy.detach();
    return S_OK;
}

HRESULT ProxyCore::getTypeInfoCount(std::uint32_t* count)
{
    if (!count)
        return E_POINTER;
    Variant ret;
    const HRESULT hr = callSlot(SlotGetTypeInfoCount, {}, &ret);
    if (SUCCEEDED(hr))
        *count = ret.vt() == VT_UI4 ? ret.ui4() : 0;
    return hr;
}

HRESULT ProxyCore::getIDsOfNames(const QStringList& names, std::vector<DISPID>* dispIds)
{
    if (!dispIds)
        return E_POINTER;
    std::vector<Variant> args;
    for (const QString& name : names)
        args.push_back(Variant::fromBstr(name));
    Channel::Result result = ref_.channel->call(ref_.obj, ref_.iid, SlotGetIDsOfNames, args);
    // Filled before the answer is judged, so the caller gets one entry per name even when the call
    // fails.
    dispIds->assign(std::size_t(names.size()), DISPID_UNKNOWN);
    const Variant& ids = result.ret;
    // Read on failure too, since the server may send the ids it did find. Three names need exactly
    // 12 bytes, each id a little-endian 32-bit integer.
    if (ids.vt() == (VT_ARRAY | VT_I4) && ids.array().byteSize() == 4 * std::size_t(names.size())) {
        const std::uint8_t* data = ids.array().data();
        for (std::size_t i = 0; i < dispIds->size(); ++i)
            (*dispIds)[i] = qFromLittleEndian<qint32>(data + 4 * i);
    } else if (SUCCEEDED(result.hr)) {
        result.hr = RPC_E_INVALID_DATA;
    }
    if (FAILED(result.hr))
        keepErrorInfo(result);
    return result.hr;
}

HRESULT ProxyCore::invoke(DISPID dispId, std::uint16_t flags, const std::vector<Variant>& args, Variant* result,
                          ExcepInfo* excepInfo, std::uint32_t* argErr)
{
    // The server takes the first two arguments as dispatch id and flags and passes on only the
    // rest.
    std::vector<Variant> wire{Variant::fromI4(dispId), Variant::fromI4(flags)};
    wire.insert(wire.end(), args.begin(), args.end());
    Channel::Result answer = ref_.channel->call(ref_.obj, ref_.iid, SlotInvoke, wire);
    if (SUCCEEDED(answer.hr)) {
        if (result)
            *result = std::move(answer.ret);
        return answer.hr;
    }
    // A failed Invoke uses the return value for the index of the offending argument, and leaves it
    // empty when there is none.
    if (argErr && answer.ret.vt() == VT_UI4)
        *argErr = answer.ret.ui4();
    if (excepInfo && answer.err) { // the member failed: report it as automation does
        *excepInfo = {};
        excepInfo->description = answer.err->description.toStdString();
        excepInfo->source = answer.err->source.toStdString();
        excepInfo->helpFile = answer.err->helpFile.toStdString();
        excepInfo->helpContext = std::uint32_t(answer.err->helpContext);
        excepInfo->scode = answer.hr;
        // The error now travels in excepInfo, with the server's code in scode, so the thread keeps
        // no second copy of it.
        ClearErrorInfo();
        return DISP_E_EXCEPTION;
    }
    keepErrorInfo(answer);
    return answer.hr;
}

} // namespace rpc
