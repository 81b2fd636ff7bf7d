#pragma once

#include "Dispatch.h"
#include "TypeLibrary.h"
#include "Variant.h"

#include <functional>
#include <memory>
#include <vector>

namespace ole {

// Calls the member in a function-table slot: args are the caller's inputs, already of
// the parameters' types; ret is the retval to fill (null when the member has none).
using SlotInvoker = std::function<HRESULT(int slot, std::vector<Variant>& args, Variant* ret)>;

// IDispatch answered from an interface's description: names and dispatch ids to the
// function entry, its slot and the invoker, so a late-bound call ends in the same
// member code as a call by slot. An object's IDispatch methods forward here.
//
// Invoke: an unknown dispatch id, or a kind the member lacks (a put of a read-only
// property), gives DISP_E_MEMBERNOTFOUND; a wrong number of arguments
// DISP_E_BADPARAMCOUNT; an argument that does not convert to its parameter's type
// DISP_E_TYPEMISMATCH (or DISP_E_OVERFLOW) with its index in *argErr. A member that
// fails gives DISP_E_EXCEPTION with *excepInfo filled from the thread's error
// information (scode the member's code); without excepInfo, the member's own code,
// its error information left in place. DISPATCH_METHOD | DISPATCH_PROPERTYGET, as
// automation callers pass it, reaches a method or a get.
class TypeInfoDispatcher {
public:
    TypeInfoDispatcher(std::shared_ptr<const InterfaceInfo> info, SlotInvoker invoker);

    const InterfaceInfo& info() const { return *info_; }

    HRESULT GetTypeInfoCount(std::uint32_t* count) const;
    HRESULT GetTypeInfo(std::uint32_t index, std::shared_ptr<const InterfaceInfo>* info) const;
    HRESULT GetIDsOfNames(const QStringList& names, std::vector<DISPID>* dispIds) const;
    HRESULT Invoke(DISPID dispId, std::uint16_t flags, const std::vector<Variant>& args, Variant* result,
                   ExcepInfo* excepInfo, std::uint32_t* argErr) const;

private:
    std::shared_ptr<const InterfaceInfo> info_;
    SlotInvoker invoker_;
};

} // namespace ole
