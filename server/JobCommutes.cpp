#include "JobCommutes.h"

#include "FernolServ_TLB.h"
#include "ReadingCalls.h"
#include "Slots.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr const FernolCalcMember& Shutdown = *std::find_if(
    FernolCalcMembers.begin(), FernolCalcMembers.end(),
    [](const FernolCalcMember& m) { return std::string_view(m.name) == "Shutdown"; });

bool ReachesShutdown(const rpc::Change& change)
{
    if (change.opnum == Shutdown.slot)
        return true;
    if (change.opnum != rpc::SlotInvoke)
        return false;
    // Late binding: the dispatch id names the member; one that cannot be read is
    // refused when served, but is judged as the worst case here.
    const std::optional<rpc::InvokeHeader> header = change.args ? rpc::readInvokeHeader(*change.args) : std::nullopt;
    return !header || header->dispId == Shutdown.dispId;
}

} // namespace

bool ChangeCommutesWithJob(const rpc::Change& change, const ole::IUnknown* job)
{
    if (!job)
        return false;
    switch (change.kind) {
    case rpc::Change::Kind::Create:
        return change.id == CLASS_FernolCalc;
    case rpc::Change::Kind::Release:
        return change.object != job;
    case rpc::Change::Kind::Call:
        return change.object != job && !ReachesShutdown(change);
    }
    return false;
}
