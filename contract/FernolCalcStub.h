#pragma once

#include "FernolServ_TLB.h"

#include <vector>

// Calls the IFernolCalc member in a slot (7 to 31) with its arguments as variants; a
// get's value goes to *ret. The remote stub and the late-binding dispatcher both end
// here, so every kind of call runs the same member code.
// A wrong slot gives DISP_E_MEMBERNOTFOUND, a wrong number of arguments
// DISP_E_BADPARAMCOUNT, an argument that does not convert to the member's type
// DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW, a get without ret E_POINTER; a failing member
// returns its own code with its error information left for the thread.
ole::HRESULT InvokeFernolCalcSlot(IFernolCalc& calc, int slot, std::vector<ole::Variant>& args, ole::Variant* ret);

// Makes rpc serve IID_IFernolCalc's slots through InvokeFernolCalcSlot, and tells it the
// members' declaration, so that it knows which calls only read (rpc::isReadingCall);
// repeating it does no harm.
void RegisterFernolCalcStub();
