#pragma once

// Makes rpc hand out the IFernolCalc proxy for IID_IFernolCalc: every member is a call
// by slot, derived from FernolCalcMembers.h. A failed call returns the server's code with
// its error information left for the thread, so the caller raises it with
// ole::SafeCallCheck (as SafeFernolCalc does); a get answered with a value of another
// type gives RPC_E_INVALID_DATA. Repeating it does no harm.
void RegisterFernolCalcProxy();
