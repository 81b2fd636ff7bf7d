#pragma once

#include "FernolServ_TLB.h"
#include "TypeInfoDispatcher.h"

// IDispatch of a calculator, answered from the FernolServ type library; a late-bound
// call ends in InvokeFernolCalcSlot, the member code of a call by slot. The object
// keeps one and forwards its four IDispatch methods to it, so calc outlives it.
// ole::ETypeLibError when the library cannot be loaded.
ole::TypeInfoDispatcher MakeFernolCalcDispatcher(IFernolCalc& calc);
