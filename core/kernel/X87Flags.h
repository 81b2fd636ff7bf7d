#pragma once

// The x87 status word's exception flags: where the plain loop's faults are raised.
// Only for files built for generic x86-64 (see KernelLanes.h).
#include "FloatingPoint.h"

namespace kernel {

// Clears the flags before a pass on this state: the values count as changed here, so
// no operation on them is moved before.
inline void ClearX87Flags(double& x, double& y, double& xx, double& yy)
{
    __asm__ volatile("fnclex" : "+m"(x), "+m"(y), "+m"(xx), "+m"(yy) : : "memory");
}

// The watched flags raised since; `result` counts as read here, so the operations it
// depends on (the escape test last) come before.
inline int X87Flags(bool result)
{
    unsigned short status;
    __asm__ volatile("fnstsw %0" : "=am"(status) : "r"(result) : "memory");
    return status & faults::WatchedFlags;
}

} // namespace kernel
