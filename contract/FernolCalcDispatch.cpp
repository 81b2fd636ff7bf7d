/*
 * Builds a dispatcher that pairs the IFernolCalc type description with a callback running the
 * chosen slot on the referenced calculator.
 */
#include "FernolCalcDispatch.h"

#include "FernolCalcStub.h"
#include "FernolServTypeLibrary.h"

ole::TypeInfoDispatcher MakeFernolCalcDispatcher(IFernolCalc& calc)
{
    return ole::TypeInfoDispatcher(FernolCalcTypeInfo(), [&calc](int slot, std::vector<ole::Variant>& args,
                                                                 ole::Variant* ret) {
        return InvokeFernolCalcSlot(calc, slot, args, ret);
    });
}
