/*
 * Creates a calculator locally or on a named machine: it is first requested as plain IUnknown,
 * then queried for IFernolCalc.
 */
#include "FernolServ_TLB.h"

#include "Activation.h"
#include "FernolCalcProxy.h"
#include "OleErrors.h"

namespace {

ole::ComPtr<IFernolCalc> askForFernolCalc(const ole::ComPtr<ole::IUnknown>& object)
{
    ole::ComPtr<IFernolCalc> calc;
    const ole::HRESULT hr = object.queryInterface(IID_IFernolCalc, calc.putVoid());
    // A query that reports success but leaves no pointer counts as a failure too, with
    // E_NOINTERFACE as its code.
    if (ole::FAILED(hr) || !calc)
        throw ole::EOleSysError("Interface not supported", ole::FAILED(hr) ? hr : ole::E_NOINTERFACE);
    return calc;
}

} // namespace

ole::ComPtr<IFernolCalc> CoFernolCalc::Create()
{
    // Must come before the query below, which needs the proxy registered for IID_IFernolCalc when
    // the object is remote.
    RegisterFernolCalcProxy();
    return askForFernolCalc(rpc::createLocal(CLASS_FernolCalc, ole::IID_IUnknown));
}

ole::ComPtr<IFernolCalc> CoFernolCalc::CreateRemote(const QString& MachineName)
{
    RegisterFernolCalcProxy();
    return askForFernolCalc(rpc::createRemote(MachineName, CLASS_FernolCalc, ole::IID_IUnknown));
}
