#include "KernelLanes.h"
#include "KernelVariant.h"
#include "PlainPass.h"
#include "X87Flags.h"

#include <algorithm>
#include <cstdint>

namespace {

// The busy lane with the earliest point, or -1.
int EarliestLane(const kernel::Lanes& lanes)
{
    int earliest = -1;
    for (int k = 0; k < lanes.used; ++k) {
        if (lanes.point[k] >= 0 && (earliest < 0 || lanes.point[k] < lanes.point[earliest]))
            earliest = k;
    }
    return earliest;
}

// The plain loop, resumable: one point after the other, earliest first. It also takes
// over the lanes of any variant.
std::int64_t RunPlain(kernel::Lanes& lanes, EscapeBatch& batch, std::int64_t budget)
{
    for (int k = 0; k < lanes.used; ++k) {
        if (lanes.point[k] < 0)
            kernel::RefillLane(batch, lanes, k);
    }
    std::int64_t spent = 0;
    // Chosen anew each time: a refilled lane may now hold a later point than another lane.
    for (int k = EarliestLane(lanes); k >= 0 && spent < budget; k = EarliestLane(lanes)) {
        bool done = false;
        spent += kernel::PlainPasses(lanes, k, budget - spent, done);
        if (done)
            kernel::FinishLane(batch, lanes, k);
    }
    return spent;
}

unsigned PassPlain(kernel::Lanes& lanes)
{
    return kernel::X87Pass(lanes, 0);
}

bool Always() { return true; }

} // namespace

namespace kernel {

std::int64_t PlainPasses(Lanes& lanes, int k, std::int64_t budget, bool& done)
{
    double x = lanes.x[k], y = lanes.y[k], xx = lanes.xx[k], yy = lanes.yy[k];
    const double re = lanes.re[k], im = lanes.im[k];
    double count = lanes.count[k];
    std::int64_t spent = 0;
    done = false;
    // Cleared first so that the flags read below come from this stretch; ORing them in keeps those
    // of earlier stretches.
    ClearX87Flags(x, y, xx, yy);
    while (!done && spent < budget) {
        ++spent;
        const bool escaped = PlainPass(x, y, xx, yy, re, im);
        count += 1;
        // Tested after the pass, so even a limit of 0 costs one pass and counts 1.
        done = escaped || count >= lanes.limit;
    }
    lanes.flags[k] |= X87Flags(done);
    lanes.x[k] = x, lanes.y[k] = y, lanes.xx[k] = xx, lanes.yy[k] = yy;
    lanes.count[k] = count;
    return spent;
}

namespace {

bool SameBits(double a, double b)
{
    // Unlike ==, this tells 0.0 from -0.0 and matches a NaN with itself.
    return __builtin_bit_cast(std::uint64_t, a) == __builtin_bit_cast(std::uint64_t, b);
}

} // namespace

bool InTrap(const Lanes& lanes, int k)
{
    // Computed with three roundings, the squared distance is at least (1 - 2^-50) times
    // the true one: the stored radii leave that.
    const auto in = [&](double cx, double cy, double r2) {
        const double dx = lanes.x[k] - cx, dy = lanes.y[k] - cy;
        return dx * dx + dy * dy <= r2;
    };
    return in(lanes.trapX0[k], lanes.trapY0[k], lanes.trapR0[k]) || in(lanes.trapX1[k], lanes.trapY1[k], lanes.trapR1[k])
        || InCycleTrap(lanes, k);
}

namespace {

// Lane k's orbit is within sqrt(nearR2) of its kept state, as the vector lanes ask
// before they try an attracting cycle.
bool NearKeptState(const Lanes& lanes, int k)
{
    const double dx = lanes.x[k] - lanes.seenX[k], dy = lanes.y[k] - lanes.seenY[k];
    return dx * dx + dy * dy <= lanes.nearR2[k];
}

} // namespace

std::int64_t PlainPassesWatchingCycles(Lanes& lanes, int k, std::int64_t budget, bool& done)
{
    constexpr std::int64_t Step = 64;
    std::int64_t spent = 0;
    done = false;
    while (!done && spent < budget) {
        // Up to the next power of two of the count, Step passes at most.
        const auto count = static_cast<std::int64_t>(lanes.count[k]);
        std::int64_t power = 1;
        while (power <= count)
            power *= 2;
        spent += PlainPasses(lanes, k, std::min({Step, power - count, budget - spent}), done);
        if (done)
            break;
        if (SameBits(lanes.x[k], lanes.seenX[k]) && SameBits(lanes.y[k], lanes.seenY[k])
            && SameBits(lanes.xx[k], lanes.seenXX[k]) && SameBits(lanes.yy[k], lanes.seenYY[k])
            && SameBits(lanes.re[k], lanes.seenRe[k]) && SameBits(lanes.im[k], lanes.seenIm[k])) {
            lanes.count[k] = lanes.limit;
            done = true;
            ++lanes.cycled;
        } else if (lanes.trapInterior && InTrap(lanes, k)) {
            // (The discs hold in the default modes only.)
            lanes.count[k] = lanes.limit;
            done = true;
            ++lanes.trapped;
        } else if (lanes.trapInterior && NearKeptState(lanes, k) && ConvergedToCycle(lanes, k)) {
            lanes.count[k] = lanes.limit;
            done = true;
            ++lanes.converged;
        } else if (lanes.count[k] == double(power)) {
            lanes.seenX[k] = lanes.x[k], lanes.seenY[k] = lanes.y[k];
            lanes.seenXX[k] = lanes.xx[k], lanes.seenYY[k] = lanes.yy[k];
            lanes.seenRe[k] = lanes.re[k], lanes.seenIm[k] = lanes.im[k];
            lanes.seenCount[k] = lanes.count[k];
        }
    }
    return spent;
}

} // namespace kernel

const KernelVariant PlainKernel{"plain", 1, Always, RunPlain, PassPlain};
