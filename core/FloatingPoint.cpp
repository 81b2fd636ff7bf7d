/*
 * Turns raised floating-point flags into exceptions, and guards integer division.
 */
#include "FloatingPoint.h"

#include <cfenv>
#include <limits>

namespace faults {

namespace {
constexpr int watched = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
#if defined(__x86_64__) || defined(__i386__)
static_assert(watched == WatchedFlags, "the flag bits checkFloatingPoint reads inline");
#endif
}

namespace detail {

void raiseFloatingPoint()
{
    const int raised = std::fetestexcept(watched);
    if (raised == 0)
        return;
    // Cleared before any throw, so the next check does not report the same fault again; of several
    // raised, only the first tested is thrown.
    std::feclearexcept(watched);
    if (raised & FE_INVALID)
        throw EInvalidOp();
    if (raised & FE_DIVBYZERO)
        throw EZeroDivide();
    throw EOverflow();
}

} // namespace detail

void clearFloatingPoint()
{
    std::feclearexcept(FE_ALL_EXCEPT);
}

std::int32_t intDiv(std::int32_t a, std::int32_t b)
{
    if (b == 0)
        throw EDivByZero();
    // The quotient would be 2147483648, one above the largest value.
    if (a == std::numeric_limits<std::int32_t>::min() && b == -1)
        throw EIntOverflow();
    return a / b;
}

} // namespace faults
