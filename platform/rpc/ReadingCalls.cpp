/*
 * Decides from a call's slot, its arguments and the members declared for its interface whether it
 * only reads. An Invoke is first split into dispatch id and flags and then judged like late
 * binding; own slots are looked up directly. Whatever finds no matching declaration counts as
 * changing state.
 */
#include "ReadingCalls.h"

#include "Slots.h"
#include "StubRegistry.h"

#include <algorithm>

namespace rpc {

using namespace ole;

namespace {

bool declares(const GUID& iid, DISPID dispId, InvokeKind kind)
{
    const auto members = findMembers(iid);
    return std::any_of(members.begin(), members.end(),
                       [&](const MemberDeclaration& m) { return m.dispId == dispId && m.kind == kind; });
}

} // namespace

std::optional<InvokeHeader> readInvokeHeader(const std::vector<Variant>& args)
{
    // The range check comes before the cast to 16 bits: flags of 0x10002 would otherwise be cut to
    // 2 and pass as another request.
    if (args.size() < 2 || args[0].vt() != VT_I4 || args[1].vt() != VT_I4 || args[1].i4() < 0 || args[1].i4() > 0xFFFF)
        return std::nullopt;
    return InvokeHeader{args[0].i4(), std::uint16_t(args[1].i4())};
}

bool isReadingInvoke(const GUID& iid, DISPID dispId, std::uint16_t flags)
{
    if (flags & DISPATCH_PROPERTYPUT)
        return false;
    // With both method and get flags set, a dispatch id declared as a method stops here, before
    // the get is considered.
    if ((flags & DISPATCH_METHOD) && declares(iid, dispId, InvokeKind::Method))
        return false;
    return (flags & DISPATCH_PROPERTYGET) && declares(iid, dispId, InvokeKind::PropertyGet);
}

bool isReadingCall(const GUID& iid, int opnum, const std::vector<Variant>& args)
{
    switch (opnum) {
    case SlotGetTypeInfoCount:
    case SlotGetTypeInfo:
    case SlotGetIDsOfNames:
        return true;
    case SlotInvoke: {
        const std::optional<InvokeHeader> header = readInvokeHeader(args);
        return header && isReadingInvoke(iid, header->dispId, header->flags);
    }
    default:
        break;
    }
    if (opnum < FirstOwnSlot)
        return false; // QueryInterface hands out a new reference; AddRef and Release count
    const auto members = findMembers(iid);
    const auto member = std::find_if(members.begin(), members.end(),
                                     [opnum](const MemberDeclaration& m) { return m.slot == opnum; });
    return member != members.end() && member->kind == InvokeKind::PropertyGet;
}

} // namespace rpc
