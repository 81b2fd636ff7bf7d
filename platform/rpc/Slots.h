#pragma once

namespace rpc {

// The function-table slots every interface begins with (IUnknown, then IDispatch);
// an interface's own members follow from FirstOwnSlot on.
enum Slot {
    SlotQueryInterface = 0,
    SlotAddRef,
    SlotRelease,
    SlotGetTypeInfoCount,
    SlotGetTypeInfo,
    SlotGetIDsOfNames,
    SlotInvoke,
    FirstOwnSlot
};

} // namespace rpc
