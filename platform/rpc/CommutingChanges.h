#pragma once

#include "Guid.h"
#include "Unknown.h"
#include "Variant.h"

#include <functional>
#include <vector>

namespace rpc {

// A request that may change state, as the reading service meets it while work holds a
// result in flight (see Session::serveReading).
struct Change
{
    enum class Kind { Create, Call, Release };
    Kind kind = Kind::Call;
    // The object called or released (its IUnknown); null for a create.
    ole::IUnknown* object = nullptr;
    // The class of a create; the interface of a call.
    ole::GUID id;
    int opnum = -1;
    // A call's decoded arguments.
    const std::vector<ole::Variant>* args = nullptr;
};

// Whether a change reaches nothing the work in flight depends on, so that serving it at
// once gives what serving it just after that work's commit gives: it commutes with the
// work and need not wait. Asked only while work is in flight; the program knows what
// that work reads.
using CommutingRule = std::function<bool(const Change& change)>;

// One per program; an empty function (the default) makes every change wait.
void setCommutingRule(CommutingRule rule);
bool commutesWithWorkInFlight(const Change& change);

} // namespace rpc
