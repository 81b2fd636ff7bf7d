/*
 * Answers the IDispatch half of a calculator by forwarding its four methods to one dispatcher
 * member. For a call, the dispatcher works from the type description and hands a slot number to
 * the callback, which runs InvokeFernolCalcSlot on this object. That function calls through the
 * IFernolCalc virtuals, so the members implemented by the derived class are the ones that run.
 */
#include "FernolCalcObject.h"

#include "FernolCalcStub.h"
#include "FernolServTypeLibrary.h"

// The dispatcher keeps a reference to this object and calls it only later, for a call.
FernolCalcObject::FernolCalcObject()
    : dispatcher_(FernolCalcTypeInfo(), [this](int slot, std::vector<ole::Variant>& args, ole::Variant* ret) {
          return InvokeFernolCalcSlot(*this, slot, args, ret);
      })
{
}

ole::HRESULT FernolCalcObject::GetTypeInfoCount(std::uint32_t* count)
{
    return dispatcher_.GetTypeInfoCount(count);
}

ole::HRESULT FernolCalcObject::GetTypeInfo(std::uint32_t index, std::shared_ptr<const ole::InterfaceInfo>* info)
{
    return dispatcher_.GetTypeInfo(index, info);
}

ole::HRESULT FernolCalcObject::GetIDsOfNames(const QStringList& names, std::vector<ole::DISPID>* dispIds)
{
    return dispatcher_.GetIDsOfNames(names, dispIds);
}

ole::HRESULT FernolCalcObject::Invoke(ole::DISPID dispId, std::uint16_t flags, const std::vector<ole::Variant>& args,
                                      ole::Variant* result, ole::ExcepInfo* excepInfo, std::uint32_t* argErr)
{
    return dispatcher_.Invoke(dispId, flags, args, result, excepInfo, argErr);
}
