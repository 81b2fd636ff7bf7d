#pragma once

#include "Dispatch.h"
#include "TypeLibrary.h"
#include "VarType.h"

namespace ole {

// One member of an interface as its declaration states it: its entry in the function
// table, its dispatch id, its kind, its name and the type of its value (VT_EMPTY for
// a method that takes none). The type library describes the same member at run time.
struct MemberDeclaration {
    int slot;
    DISPID dispId;
    InvokeKind kind;
    const char* name;
    VARTYPE valueType;
};

} // namespace ole
