#include "KernelLanes.h"
#include "KernelVariant.h"
#include "PlainPass.h"

namespace {

constexpr int Lanes = 4;

// The plain loop's passes for several points at once: each lane's chain of x87
// operations waits on its own results, so the processor overlaps the lanes'. Points
// of the vector range raise no watched flag (docs/kernel.md); the others go to the
// special lane.
std::int64_t RunX87(kernel::Lanes& lanes, EscapeBatch& batch, std::int64_t budget)
{
    int busy = 0;
    for (int k = 0; k < Lanes; ++k)
        busy += lanes.point[k] >= 0 || kernel::RefillLane(batch, lanes, k);
    double x[Lanes], y[Lanes], xx[Lanes], yy[Lanes], re[Lanes], im[Lanes], count[Lanes];
    const auto load = [&](int k) {
        x[k] = lanes.x[k], y[k] = lanes.y[k], xx[k] = lanes.xx[k], yy[k] = lanes.yy[k];
        re[k] = lanes.re[k], im[k] = lanes.im[k], count[k] = lanes.count[k];
    };
    const auto store = [&](int k) {
        lanes.x[k] = x[k], lanes.y[k] = y[k], lanes.xx[k] = xx[k], lanes.yy[k] = yy[k];
        lanes.count[k] = count[k];
    };
    for (int k = 0; k < Lanes; ++k)
        load(k);
    const double limit = lanes.limit;
    std::int64_t spent = 0;
    while (busy > 0 && spent < budget) {
        spent += Lanes;
        bool escaped[Lanes];
        bool any = false;
#pragma GCC unroll 8
        for (int k = 0; k < Lanes; ++k) {
            escaped[k] = PlainPass(x[k], y[k], xx[k], yy[k], re[k], im[k]);
            count[k] += 1;
            any |= escaped[k] | (count[k] >= limit);
        }
        if (!any) [[likely]]
            continue;
        for (int k = 0; k < Lanes; ++k) {
            if (escaped[k] || count[k] >= limit) {
                store(k);
                busy -= !kernel::FinishLane(batch, lanes, k);
                load(k);
            }
        }
    }
    for (int k = 0; k < Lanes; ++k)
        store(k);
    return spent;
}

unsigned PassX87(kernel::Lanes& lanes)
{
    unsigned escaped = 0;
    for (int k = 0; k < Lanes; ++k)
        escaped |= unsigned(PlainPass(lanes.x[k], lanes.y[k], lanes.xx[k], lanes.yy[k], lanes.re[k], lanes.im[k])) << k;
    return escaped;
}

bool Always() { return true; }

} // namespace

const KernelVariant X87Kernel{"x87", Lanes, Always, RunX87, PassX87};
