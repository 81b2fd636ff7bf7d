/*
 * Holds the one rule in a function-local static, built at first use; with none set, the answer is
 * false.
 */
#include "CommutingChanges.h"

namespace rpc {

namespace {

CommutingRule& currentRule()
{
    static CommutingRule rule;
    return rule;
}

} // namespace

void setCommutingRule(CommutingRule rule)
{
    currentRule() = std::move(rule);
}

bool commutesWithWorkInFlight(const Change& change)
{
    const CommutingRule& rule = currentRule();
    return rule && rule(change);
}

} // namespace rpc
