/*
 * Runs one plain pass on a single lane's state in place, adding the watched x87 faults it raised
 * to lanes.flags[k].
 */
#include "KernelLanes.h"
#include "PlainPass.h"
#include "X87Flags.h"

namespace kernel {

bool X87Pass(Lanes& lanes, int k)
{
    ClearX87Flags(lanes.x[k], lanes.y[k], lanes.xx[k], lanes.yy[k]);
    const bool escaped = PlainPass(lanes.x[k], lanes.y[k], lanes.xx[k], lanes.yy[k], lanes.re[k], lanes.im[k]);
    lanes.flags[k] |= X87Flags(escaped);
    return escaped;
}

} // namespace kernel
