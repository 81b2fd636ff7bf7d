#include "InteriorTrap.h"

#include "KernelLanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>

namespace kernel {
namespace {

// The rounding of one pass of the plain loop moves z by less than this, for |z| <= 2
// and |Re| + |Im| <= 2 (docs/kernel.md).
constexpr double PassError = 0x1p-48;
// A factor that makes a value computed with a few roundings an upper bound.
constexpr double Up = 1 + 0x1p-50;
// Discs whose points all lie within this of 0: nothing in them escapes, and the
// bound above holds on them.
constexpr double Reachable = 1.8;

struct Complex {
    double re, im;
};

double AbsUp(Complex z)
{
    return std::sqrt(z.re * z.re + z.im * z.im) * Up;
}

// The principal square root, to double accuracy or so: the discs are proved from it,
// not it.
Complex Sqrt(Complex w)
{
    const double r = std::sqrt((AbsUp(w) + std::fabs(w.re)) / 2);
    if (r == 0)
        return {0, 0};
    if (w.re >= 0)
        return {r, w.im / (2 * r)};
    return {std::fabs(w.im) / (2 * r), std::copysign(r, w.im)};
}

// A centre and its magnitude rounded up, which the bounds below take many times.
struct Centre {
    Complex z;
    double abs;
};

Centre CentreAt(Complex z)
{
    return {z, AbsUp(z)};
}

// An upper bound of |q| for q = p^2 + c - next: f(p + w) - next = q + 2pw + w^2.
double Misfit(Complex c, Complex p, Complex next)
{
    using ext = long double;
    // Terms below 4, four roundings to 64 bits: within 2^-59 of q.
    const ext qx = ext(p.re) * p.re - ext(p.im) * p.im + c.re - next.re;
    const ext qy = ext(2) * p.re * p.im + c.im - next.im;
    return double(std::fabs(qx) + std::fabs(qy)) * Up + 0x1p-56;
}

// An upper bound of how far from `next` a rounded pass takes any z with |z - p| <= r,
// for q bounded by `misfit`: |q| + r (2|p| + r), and the pass's rounding.
double Reach(double misfit, const Centre& p, double r)
{
    return (misfit + r * (2 * p.abs + r) + PassError) * Up;
}

// The disc of radius r around p goes, in one rounded pass, into the one of radius
// rNext around next (`misfit` bounding q from p to next), and both lie where nothing
// escapes.
bool MapsInto(double misfit, const Centre& p, double r, const Centre& next, double rNext)
{
    return r > 0 && Reach(misfit, p, r) <= rNext && p.abs + r <= Reachable && next.abs + rNext <= Reachable;
}

void SetDisc(TrapDiscs& traps, int i, Complex c, Complex p, double r)
{
    traps.x[i] = p.re, traps.y[i] = p.im;
    // A computed squared distance is at least (1 - 2^-50) times the true one.
    traps.r2[i] = r * r * (1 - 0x1p-45);
    traps.holdsC |= AbsUp({c.re - p.re, c.im - p.im}) <= r;
}

// The attracting fixed point p = (1 - sqrt(1 - 4c)) / 2, multiplier 2p: a disc of
// radius r maps into itself when r (1 - 2|p| - r) exceeds |q| and the rounding.
bool CardioidTrap(Complex c, TrapDiscs& traps)
{
    const Complex s = Sqrt({1 - 4 * c.re, -4 * c.im});
    const Centre p = CentreAt({(1 - s.re) / 2, -s.im / 2});
    const double misfit = Misfit(c, p.z, p.z);
    const double room = 1 - 2 * p.abs;
    for (double share : {0.96875, 0.75, 0.5}) {
        const double r = share * room;
        if (MapsInto(misfit, p, r, p, r)) {
            SetDisc(traps, 0, c, p.z, r);
            return true;
        }
    }
    return false;
}

// The attracting cycle p1, p2 = (-1 +- sqrt(-3 - 4c)) / 2, multiplier 4 p1 p2 =
// 4 (1 + c): the disc around p1 maps into the one around p2 and back. With a = 2|p1|,
// b = 2|p2|, radius r around p1 and r (a + r) around p2 need about
// (a + r)(b + r (a + r)) < 1, which r = (1 - ab) / (a^2 + b + 2a + 1) leaves.
bool PeriodTwoTrap(Complex c, TrapDiscs& traps)
{
    const Complex s = Sqrt({-3 - 4 * c.re, -4 * c.im});
    const Centre p1 = CentreAt({(s.re - 1) / 2, s.im / 2}), p2 = CentreAt({(-1 - s.re) / 2, -s.im / 2});
    const double misfit12 = Misfit(c, p1.z, p2.z), misfit21 = Misfit(c, p2.z, p1.z);
    const double a = 2 * p1.abs, b = 2 * p2.abs;
    const double room = (1 - 4 * AbsUp({1 + c.re, c.im})) / (a * a + b + 2 * a + 1);
    for (double share : {0.9, 0.5, 0.25}) {
        const double r1 = share * room;
        const double r2 = Reach(misfit12, p1, r1);
        if (MapsInto(misfit12, p1, r1, p2, r2) && MapsInto(misfit21, p2, r2, p1, r1)) {
            SetDisc(traps, 0, c, p1.z, r1);
            SetDisc(traps, 1, c, p2.z, r2);
            return true;
        }
    }
    return false;
}

// Radii tried at once around the lane's state.
constexpr int Radii = 12;
constexpr double StartRadius[Radii] = {0x1p-2,  0x1p-6,  0x1p-10, 0x1p-14, 0x1p-18, 0x1p-22,
                                       0x1p-26, 0x1p-30, 0x1p-34, 0x1p-38, 0x1p-42, 0x1p-46};
// Longer cycles are left to the bit-for-bit rule.
constexpr double LongestCycle = 1 << 10;
constexpr double Infinity = std::numeric_limits<double>::infinity();

// z <- z^2 + c in doubles: within E of the exact map for |z| <= 1.8 and
// |Re| + |Im| <= 2 (docs/kernel.md), and fast.
void Pass(double& x, double& y, Complex c)
{
    const double nx = x * x - y * y + c.re;
    y = 2 * x * y + c.im;
    x = nx;
}

// The discs D(m_j, r_j) around the centres m_0 .. m_period-1 (magnitudes m[j] rounded
// up) for r_0 = r0, each taken by the rounded pass into the next and the last into the
// first, as in ConvergedToCycle; `back` bounds |m_period - m_0|, `end` |m_period|.
// False when they cannot be proved so.
bool CycleRadii(const double* m, int period, double back, double end, double r0, double* radius)
{
    double r = r0;
    for (int j = 0; j < period; ++j) {
        if (!(m[j] + r <= Reachable))
            return false;
        radius[j] = r;
        r = (r * (2 * m[j] + r) + 2 * PassError) * Up;
    }
    return end + r <= Reachable && (back + r) * Up <= r0;
}

// Discs around the cycle of `period` passes that the orbit of c approaches from
// (x0, y0), as wide as can be proved, for the lane to look at from now on: its orbit is
// then caught as soon as it comes that near, not only once its own returns prove it.
// The centres need not be a cycle, only near one (the proof measures how near): a few
// Newton steps on f^period(z) = z bring them nearer, and they start from the cycle's
// point nearest 0, where the pass contracts most and the discs can be widest.
void ProveCycleTrap(Lanes::CycleTrap& trap, Complex c, double x0, double y0, int period)
{
    constexpr int Most = Lanes::CycleDiscs;
    trap.discs = 0;
    if (period > Most)
        return;
    for (int step = 0; step < 3; ++step) {
        double x = x0, y = y0, dx = 1, dy = 0;
        for (int j = 0; j < period; ++j) {
            const double ndx = 2 * (x * dx - y * dy), ndy = 2 * (x * dy + y * dx);
            dx = ndx, dy = ndy;
            Pass(x, y, c);
        }
        // z - (f^k(z) - z) / ((f^k)'(z) - 1)
        const double gx = x - x0, gy = y - y0, hx = dx - 1, hy = dy;
        const double h2 = hx * hx + hy * hy;
        if (!(h2 > 0x1p-20))
            break;
        x0 -= (gx * hx + gy * hy) / h2, y0 -= (gy * hx - gx * hy) / h2;
    }
    double x = x0, y = y0, least = Infinity;
    for (int j = 0; j < period; ++j) {
        if (!(x * x + y * y <= 4))
            return;
        if (x * x + y * y < least)
            least = x * x + y * y, x0 = x, y0 = y;
        Pass(x, y, c);
    }
    double m[Most];
    x = x0, y = y0;
    for (int j = 0; j < period; ++j) {
        trap.x[j] = x, trap.y[j] = y, m[j] = AbsUp({x, y});
        Pass(x, y, c);
    }
    const double back = AbsUp({x - x0, y - y0});
    const double end = AbsUp({x, y});
    double radius[Most];
    for (double r0 = 0x1p-2; r0 >= 0x1p-30; r0 /= 4) {
        if (CycleRadii(m, period, back, end, r0, radius)) {
            // A computed squared distance is at least (1 - 2^-50) times the true one.
            for (int j = 0; j < period; ++j)
                trap.r2[j] = radius[j] * radius[j] * (1 - 0x1p-45);
            trap.re = c.re, trap.im = c.im, trap.discs = period;
            return;
        }
    }
}

bool SameBits(double a, double b)
{
    return __builtin_bit_cast(std::uint64_t, a) == __builtin_bit_cast(std::uint64_t, b);
}

} // namespace

bool InCycleTrap(const Lanes& lanes, int k)
{
    const Lanes::CycleTrap& trap = lanes.cycleTrap[k];
    if (trap.discs == 0 || !SameBits(trap.re, lanes.re[k]) || !SameBits(trap.im, lanes.im[k]))
        return false;
    // Computed with three roundings, the squared distance is at least (1 - 2^-50) times
    // the true one: the stored radii leave that.
    for (int j = 0; j < trap.discs; ++j) {
        const double dx = lanes.x[k] - trap.x[j], dy = lanes.y[k] - trap.y[j];
        if (dx * dx + dy * dy <= trap.r2[j])
            return true;
    }
    return false;
}

bool ConvergedToCycle(Lanes& lanes, int k)
{
    const double x0 = lanes.x[k], y0 = lanes.y[k];
    const double dx = x0 - lanes.seenX[k], dy = y0 - lanes.seenY[k];
    const double near = dx * dx + dy * dy;
    const double returns = lanes.count[k] - lanes.seenCount[k];
    const Complex c{lanes.re[k], lanes.im[k]};
    // Tried again only when four times as near as now.
    lanes.nearR2[k] = near / 16;
    if (!(returns >= 1) || !(std::fabs(c.re) + std::fabs(c.im) <= 2))
        return false;
    // The orbit came back near after `returns` passes, a multiple of its period if it
    // converges to a cycle: the first pass from here that comes as near, perhaps
    // sooner, gives the discs' number. The centres m_0 (the lane's state), m_1, ... are
    // made by double passes, each within E of the exact map of the one before
    // (docs/kernel.md); each disc D(m_j, r_j) goes into D(m_j+1, r_j+1) with
    // r_j+1 = r_j (2|m_j| + r_j) + 2E: z and m_j move by f(z) - f(m_j) = w (2 m_j + w),
    // and each by its rounding. A radius whose disc leaves the reachable region
    // becomes infinite and stays so; when none is left the proof fails.
    // The squared multiplier of those passes, |prod 2 m_j|^2, tells an attracting cycle
    // from one the orbit only lingers near (or one whose passes grow that much before
    // they shrink): such a lane is not tried again. A cycle that attracts gets discs of
    // its own, proved once, which the lane then looks at (InCycleTrap).
    const double most = std::min(returns, LongestCycle);
    double x = x0, y = y0, period = 0, gain = 1;
    while (period < most && gain < 0x1p20) {
        const double s = x * x + y * y;
        // Past |z| = 2 the orbit escapes; no disc reaches there.
        if (!(s <= 4))
            return false;
        gain *= 4 * s;
        Pass(x, y, c);
        ++period;
        const double ex = x - x0, ey = y - y0;
        if (ex * ex + ey * ey <= near)
            break;
    }
    if (!(gain < 1)) {
        lanes.nearR2[k] = 0;
        return false;
    }
    Lanes::CycleTrap& trap = lanes.cycleTrap[k];
    if (!(trap.discs != 0 && SameBits(trap.re, c.re) && SameBits(trap.im, c.im))) {
        ProveCycleTrap(trap, c, x0, y0, int(period));
        if (trap.discs != 0)
            lanes.cycleTrapped |= std::uint64_t(1) << k;
    }
    // A first radius not above how far the centres come back cannot hold the last disc.
    const double back = AbsUp({x - x0, y - y0});
    const double end = AbsUp({x, y});
    int tried = 0;
    double radius[Radii];
    for (; tried < Radii && StartRadius[tried] > back; ++tried)
        radius[tried] = StartRadius[tried];
    if (tried == 0)
        return false;
    x = x0, y = y0;
    // The radii stay in order, the largest first (each step is monotone in r), so
    // those that left the reachable region are the first ones: they are skipped.
    int first = 0;
    for (double j = 0; j < period; ++j) {
        const double m = AbsUp({x, y});
        for (int i = first; i < tried; ++i) {
            const double r = m + radius[i] <= Reachable ? radius[i] : Infinity;
            radius[i] = (r * (2 * m + r) + 2 * PassError) * Up;
        }
        while (first < tried && !(radius[first] <= Reachable))
            ++first;
        if (first == tried)
            return false;
        Pass(x, y, c);
    }
    // Back within the first disc, every disc inside the reachable region: the orbit
    // never leaves their union.
    for (int i = first; i < tried; ++i) {
        if (end + radius[i] <= Reachable && (back + radius[i]) * Up <= StartRadius[i])
            return true;
    }
    return false;
}

TrapDiscs FindTraps(double re, double im)
{
    TrapDiscs traps;
    // Cheap tests that pass wherever a disc can be proved (and a little beyond); NaNs
    // fail them.
    const double xq = re - 0.25, rq = xq * xq + im * im;
    const bool cardioid = std::isless(rq * (rq + xq), 0.25 * im * im + 0x1p-30);
    const bool disc = std::isless((re + 1) * (re + 1) + im * im, 0.0625);
    // Where the rounding bound holds; both regions lie well within.
    if (!(cardioid || disc) || !(std::fabs(re) + std::fabs(im) <= 2))
        return traps;
    if (!(cardioid && CardioidTrap({re, im}, traps)) && disc)
        PeriodTwoTrap({re, im}, traps);
    return traps;
}

} // namespace kernel
