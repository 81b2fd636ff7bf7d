#pragma once

#include "FernolServ_TLB.h"

#include "ComObject.h"
#include "TypeInfoDispatcher.h"

#include <cstdint>

// The base of a calculator object: IUnknown from ole::ComObject, IDispatch answered
// from the FernolServ type library, so a late-bound call ends in InvokeFernolCalcSlot,
// the member code of a call by slot. ole::ETypeLibError when the library cannot be
// loaded.
class FernolCalcObject : public ole::ComObject<IFernolCalc> {
public:
    ole::HRESULT GetTypeInfoCount(std::uint32_t* count) override;
    ole::HRESULT GetTypeInfo(std::uint32_t index, std::shared_ptr<const ole::InterfaceInfo>* info) override;
    ole::HRESULT GetIDsOfNames(const QStringList& names, std::vector<ole::DISPID>* dispIds) override;
    ole::HRESULT Invoke(ole::DISPID dispId, std::uint16_t flags, const std::vector<ole::Variant>& args,
                        ole::Variant* result, ole::ExcepInfo* excepInfo, std::uint32_t* argErr) override;

protected:
    FernolCalcObject();

private:
    ole::TypeInfoDispatcher dispatcher_;
};
