#pragma once

// The batched count on double-precision vector lanes: every rounding of the plain loop
// reproduced with error-free transformations (the argument is in docs/kernel.md).
// Included only by the files built for one instruction set, each with its own
// operations type S (see Avx2Kernel.cpp), and no other header but intrinsics:
// everything here has internal linkage, so no copy built for AVX reaches generic
// callers.
//
// S provides V (N doubles), M (a flag per lane), N and: set(double), bits(uint64_t),
// load, store (aligned to 64), add, sub, mul, fma(a, b, c) = a*b + c, fms(a, b, c) =
// a*b - c, fnma(a, b, c) = c - a*b, each rounded once; max, min, andBits, xorBits;
// eq, neq (true when unordered), gt, ge, lt; mor, mand, mxor; sign(v), the lanes whose sign
// bit is set; select(m, a, b) = m ? b : a; only(m, a) = m ? a : 0; laneBits(m), lane j
// in bit j; any(m); anyOf(m, n), any lane in both.

#include "KernelLanes.h"

#include <cstdint>

// The whole pass must become one stretch of vector code.
#define KERNEL_INLINE [[gnu::always_inline]] inline

namespace kernel {
namespace {

template <class S>
struct VectorPass {
    using V = typename S::V;
    using M = typename S::M;

    KERNEL_INLINE static V Magnitude(V v) { return S::andBits(v, S::bits(0x7FFFFFFFFFFFFFFF)); }
    // ±2^e for v in ±[2^e, 2^(e+1)), and 2^e.
    KERNEL_INLINE static V Binade(V v) { return S::andBits(v, S::bits(0xFFF0000000000000)); }
    KERNEL_INLINE static V Exponent(V v) { return S::andBits(v, S::bits(0x7FF0000000000000)); }

    // s + e = a + b exactly, s = a + b rounded (Knuth).
    KERNEL_INLINE static void TwoSum(V a, V b, V& s, V& e)
    {
        s = S::add(a, b);
        const V bb = S::sub(s, a);
        e = S::add(S::sub(a, S::sub(s, bb)), S::sub(b, bb));
    }
    // s + e = a - b exactly for a, b >= 0: Dekker's error term, taken from the larger.
    KERNEL_INLINE static void TwoDiff(V a, V b, V& s, V& e)
    {
        s = S::sub(a, b);
        e = S::select(S::ge(a, b), S::sub(a, S::add(s, b)), S::sub(S::sub(a, s), b));
    }
    // ±3 x 2^-12 x 2^e, with h's sign, for |h| in [2^e, 2^(e+1)): adding it to a tail
    // |l| < 2^(e-12) and taking it away again rounds the tail to the 64-bit grid
    // 2^(e-63), ties to even, as the 64-bit rounding of h + l does.
    KERNEL_INLINE static V GridConstant(V h) { return S::mul(Binade(h), S::set(0x3p-12)); }
    KERNEL_INLINE static V ToGrid(V l, V k) { return S::sub(S::add(l, k), k); }

    // R53(R64(h + l)) for h = h + l rounded to double: the tail on the 64-bit grid, then
    // one rounding of the sum, which the hardware does exactly. h - k is exact (a
    // multiple of h's ulp, nearer 0 than h), so (h - k) + (l + k) is that sum, sooner.
    KERNEL_INLINE static V Round64Then53(V h, V l)
    {
        const V k = GridConstant(h);
        return S::add(S::sub(h, k), S::add(l, k));
    }

    // R53(R64(R64(ph + pl) + c)) for ph = ph + pl rounded. `inexact` marks lanes where
    // a sum below was rounded: their result is not to be used.
    KERNEL_INLINE static V ChainedSum(V ph, V pl, V c, M& inexact)
    {
        // R64(ph + pl) = ph + pl rounded to the 64-bit grid of the sum's binade: ph's,
        // or the one below when ph is a power of two and pl points toward zero.
        // ph x (1 - 2^-53) lies in that binade below exactly when ph is a power of two;
        // otherwise it rounds to ph or the double below it, in ph's binade.
        const V below = S::mul(ph, S::set(1 - 0x1p-53));
        const V plr = ToGrid(pl, GridConstant(S::select(S::sign(S::xorBits(pl, ph)), ph, below)));
        // ph + plr + c = s + t exactly unless the tails' sum t was rounded; then taking
        // one tail from t misses the other, and the lane falls back.
        V s, e;
        TwoSum(ph, c, s, e);
        const V t = S::add(e, plr);
        inexact = S::mor(S::neq(S::sub(t, plr), e), S::neq(S::sub(t, e), plr));
        // h + l = s + t exactly (Dekker): |s| >= |t| but where s is 0 (ph and c cancel
        // exactly), and there it is exact too.
        const V h = S::add(s, t);
        const V l = S::sub(t, S::sub(h, s));
        return Round64Then53(h, l);
    }

    // x nonzero with x * x below 2^-800: out of the range where the squares of a pass
    // are exact (docs/kernel.md).
    KERNEL_INLINE static M Tiny(V x, V xx)
    {
        return S::mxor(S::neq(x, S::set(0)), S::ge(xx, S::set(0x1p-800)));
    }

    // R64(xx + yy) > 4 exactly when xx + yy - 4 > 2^-62 (the tie at 4 + 2^-62 rounds
    // to 4). With the larger square in [2, 8] it less 4 is exact, and near 2^-62 so
    // is the sum with the smaller one (docs/kernel.md); outside that range the sum
    // is far from 4 and so is the rounded one.
    KERNEL_INLINE static M Escaped(V xx, V yy)
    {
        const V r = S::add(S::sub(S::max(xx, yy), S::set(4)), S::min(xx, yy));
        return S::gt(r, S::set(0x1p-62));
    }

    // One pass of every lane, every rounding emulated. Returns the escaped lanes and, in
    // `fallback`, the lanes whose pass must be computed on the x87 unit instead.
    KERNEL_INLINE static M FullPass(V& x, V& y, V& xx, V& yy, V re, V im, M& fallback)
    {
        const V a = S::mul(x, S::set(2));
        const V pyh = S::mul(a, y);
        M inexactY, inexactX;
        const V ny = ChainedSum(pyh, S::fms(a, y, pyh), im, inexactY);
        V pxh, pxl;
        TwoDiff(xx, yy, pxh, pxl);
        const V nx = ChainedSum(pxh, pxl, re, inexactX);
        const V hx = S::mul(nx, nx);
        const V nxx = Round64Then53(hx, S::fms(nx, nx, hx));
        const V hy = S::mul(ny, ny);
        const V nyy = Round64Then53(hy, S::fms(ny, ny, hy));
        fallback = S::mor(S::mor(inexactX, inexactY), S::mor(Tiny(nx, nxx), Tiny(ny, nyy)));
        x = nx, y = ny, xx = nxx, yy = nyy;
        return Escaped(nxx, nyy);
    }

    // The fast pass: each result formed where its chain is short, with a certificate
    // that it is the plain loop's; `unsure` gets the lanes without one.

    // y' = R53(R64(R64(2xy) + Im)) taken as ny = RN(2xy + Im), one rounding of the exact
    // value ny + r (r known within a tiny error): certain unless the room between |r|
    // and the midpoint toward zero is within what the two 64-bit roundings can move
    // the sum, 2^-64 (|p| + |ny|) and a little, with p = 2xy rounded.
    KERNEL_INLINE static M Uncertified(V ny, V r, V p)
    {
        // ny x (1 - 2^-53) lies in the binade below exactly when ny is a power of two;
        // half the gap to the neighbour toward zero is 2^-53 times that binade.
        const V half = Exponent(S::mul(ny, S::set(0x1p-53 * (1 - 0x1p-53))));
        const V room = S::fnma(Magnitude(p), S::set(0x1p-64 * (1 + 0x1p-30)),
                               S::mul(half, S::set(1 - 0x1p-10 - 0x1p-40)));
        return S::gt(Magnitude(r), room);
    }

    // x' = R53(R64(R64(xx - yy) + Re)) exactly, the 64-bit grid of the last sum taken
    // from s = RN(d + Re) at once rather than from the sum itself. `off` marks the
    // lanes where that grid, or the one of d, may not be the sum's (docs/kernel.md).
    KERNEL_INLINE static V DifferenceSum(V xx, V yy, V re, M& off)
    {
        V d, dl;
        TwoDiff(xx, yy, d, dl);
        const V bd = Binade(d);
        // R64(xx - yy) = d + plr, unless d is a power of two and dl points toward zero.
        const V plr = ToGrid(dl, S::mul(bd, S::set(0x3p-12)));
        const M belowD = S::mand(S::eq(d, bd), S::sign(S::xorBits(dl, d)));
        V s, e;
        TwoSum(d, re, s, e);
        const V t = S::add(e, plr);
        const M inexact = S::mor(S::neq(S::sub(t, plr), e), S::neq(S::sub(t, e), plr));
        const V bs = Binade(s);
        const V k = S::mul(bs, S::set(0x3p-12));
        const V nx = S::add(S::sub(s, k), S::add(t, k));
        // s + 2^13 t in s's binade: t is small for the constant and s + t lies in s's
        // binade, or t is too small for the grid to matter (docs/kernel.md).
        const M outS = S::neq(Binade(S::fma(t, S::set(0x1p13), s)), bs);
        off = S::mor(S::mor(belowD, inexact), outS);
        return nx;
    }

    // R53(R64(x * x)) = h = RN(x * x) unless the tail x * x - h lies within a 64-bit ulp
    // of half h's ulp, where the 64-bit rounding may reach the midpoint.
    KERNEL_INLINE static V Square(V x, M& uncertified)
    {
        const V h = S::mul(x, x);
        const V tail = S::fms(x, x, h);
        uncertified = S::ge(Magnitude(tail), S::mul(Exponent(h), S::set(0x1p-53 * (1 - 0x1p-11))));
        return h;
    }

    KERNEL_INLINE static M FastPass(V& x, V& y, V& xx, V& yy, V re, V im, M& unsure)
    {
        // 2xy + Im = p + pl + Im = s + e + pl exactly; ny + ry is that, ry within a tiny
        // error.
        const V a = S::mul(x, S::set(2));
        const V p = S::mul(a, y);
        const V ny = S::fma(a, y, im);
        V s, e;
        TwoSum(p, im, s, e);
        const V ry = S::add(S::add(S::sub(s, ny), e), S::fms(a, y, p));
        M offX;
        const V nx = DifferenceSum(xx, yy, re, offX);
        M squareX, squareY;
        const V nxx = Square(nx, squareX), nyy = Square(ny, squareY);
        // Squares below 2^-800, and 0, go to the full pass, which tells them apart.
        unsure = S::mor(S::mor(S::mor(offX, Uncertified(ny, ry, p)), S::mor(squareX, squareY)),
                        S::lt(S::min(nxx, nyy), S::set(0x1p-800)));
        x = nx, y = ny, xx = nxx, yy = nyy;
        return Escaped(nxx, nyy);
    }
};

template <class S>
struct LaneVector {
    using V = typename S::V;
    using M = typename S::M;
    using Pass = VectorPass<S>;

    // The lanes from o on, one vector of them, in memory.
    Lanes& lanes;
    const int o;

    KERNEL_INLINE V x() const { return S::load(lanes.x + o); }
    KERNEL_INLINE V y() const { return S::load(lanes.y + o); }
    KERNEL_INLINE V xx() const { return S::load(lanes.xx + o); }
    KERNEL_INLINE V yy() const { return S::load(lanes.yy + o); }
    KERNEL_INLINE V re() const { return S::load(lanes.re + o); }
    KERNEL_INLINE V im() const { return S::load(lanes.im + o); }
    KERNEL_INLINE V count() const { return S::load(lanes.count + o); }

    KERNEL_INLINE void store(V x, V y, V xx, V yy) const
    {
        S::store(lanes.x + o, x), S::store(lanes.y + o, y), S::store(lanes.xx + o, xx), S::store(lanes.yy + o, yy);
    }

    // The full pass of the lanes in `moving`, the x87 unit's where it falls back;
    // the others are left as they were. Returns the lanes that escaped.
    unsigned fullPass(unsigned moving) const
    {
        V nx = x(), ny = y(), nxx = xx(), nyy = yy();
        M fallback;
        const unsigned escaped = S::laneBits(Pass::FullPass(nx, ny, nxx, nyy, re(), im(), fallback));
        const unsigned fb = S::laneBits(fallback);
        alignas(64) double tx[S::N], ty[S::N], txx[S::N], tyy[S::N];
        S::store(tx, nx), S::store(ty, ny), S::store(txx, nxx), S::store(tyy, nyy);
        unsigned out = 0;
        for (int j = 0; j < S::N; ++j) {
            if (!(moving >> j & 1))
                continue;
            const int k = o + j;
            if (fb >> j & 1) {
                out |= unsigned(X87Pass(lanes, k)) << j;
            } else {
                lanes.x[k] = tx[j], lanes.y[k] = ty[j], lanes.xx[k] = txx[j], lanes.yy[k] = tyy[j];
                out |= escaped & 1u << j;
            }
        }
        return out;
    }

    // One pass of every lane, as a run makes it, counts untouched. Returns the lanes
    // that escaped.
    unsigned pass() const
    {
        V nx = x(), ny = y(), nxx = xx(), nyy = yy();
        M unsure;
        const M escaped = Pass::FastPass(nx, ny, nxx, nyy, re(), im(), unsure);
        if (S::any(unsure))
            return fullPass(~0u >> (32 - S::N));
        store(nx, ny, nxx, nyy);
        return S::laneBits(escaped);
    }

    // The fast pass alone; the lanes it is unsure of are left as they were.
    unsigned fastPass(unsigned& unsure) const
    {
        V nx = x(), ny = y(), nxx = xx(), nyy = yy();
        M doubt;
        const unsigned escaped = S::laneBits(Pass::FastPass(nx, ny, nxx, nyy, re(), im(), doubt));
        unsure = S::laneBits(doubt);
        alignas(64) double tx[S::N], ty[S::N], txx[S::N], tyy[S::N];
        S::store(tx, nx), S::store(ty, ny), S::store(txx, nxx), S::store(tyy, nyy);
        for (int j = 0; j < S::N; ++j) {
            if (!(unsure >> j & 1)) {
                const int k = o + j;
                lanes.x[k] = tx[j], lanes.y[k] = ty[j], lanes.xx[k] = txx[j], lanes.yy[k] = tyy[j];
            }
        }
        return escaped & ~unsure;
    }
};

// A count that a run adds to a lane that escaped, besides its pass: a lane counting
// at least the limit, either way, is finished.
constexpr double EscapedMark = 0x1p32;

// The pass of the lanes of one vector that are not finished, made by the full pass
// and the x87 unit, with their counts: for a pass the fast one is unsure of.
template <class S>
[[gnu::noinline]] void SlowPass(Lanes& lanes, int o, double limit)
{
    const LaneVector<S> v{lanes, o};
    const unsigned moving = S::laneBits(S::lt(v.count(), S::set(limit)));
    const unsigned out = v.fullPass(moving);
    for (int j = 0; j < S::N; ++j) {
        if (moving >> j & 1)
            lanes.count[o + j] += out >> j & 1 ? 1 + EscapedMark : 1;
    }
}

// Lane k's point is final with `count` passes: queues its result and puts the next
// waiting point in its place, or leaves it idle, counting `idle`. Returns whether it
// holds a point.
KERNEL_INLINE bool Requeue(Lanes& lanes, EscapeBatch& batch, int k, double count, double idle)
{
    lanes.finals[lanes.finalCount++] = {lanes.point[k], count, lanes.flags[k]};
    if (lanes.finalCount == Lanes::Queue)
        RecordFinals(batch, lanes);
    if (lanes.waitingCount == 0)
        TakeWaiting(batch, lanes);
    if (lanes.waitingCount == 0) {
        lanes.x[k] = lanes.y[k] = lanes.xx[k] = lanes.yy[k] = 0;
        lanes.flags[k] = 0;
        lanes.re[k] = lanes.im[k] = 0, lanes.point[k] = -1;
        lanes.trapR0[k] = lanes.trapR1[k] = -1;
        lanes.count[k] = idle;
        return false;
    }
    --lanes.waitingCount;
    StartLane(lanes, k, lanes.waiting[lanes.next++]);
    return true;
}

KERNEL_INLINE bool SameBits(double a, double b)
{
    return __builtin_bit_cast(std::uint64_t, a) == __builtin_bit_cast(std::uint64_t, b);
}

// Lanes in `back` whose orbit came back to the state kept for their point count the
// limit: they are returned, to be finished. Lanes in `milestone` keep their state.
[[gnu::noinline]] inline std::uint64_t Revisits(Lanes& lanes, std::uint64_t back, std::uint64_t milestone, double limit)
{
    std::uint64_t repeated = 0;
    for (; back != 0; back &= back - 1) {
        const int k = __builtin_ctzll(back);
        if (SameBits(lanes.seenRe[k], lanes.re[k]) && SameBits(lanes.seenIm[k], lanes.im[k])) {
            lanes.count[k] = limit;
            repeated |= std::uint64_t(1) << k;
            ++lanes.cycled;
        }
    }
    for (milestone &= ~repeated; milestone != 0; milestone &= milestone - 1) {
        const int k = __builtin_ctzll(milestone);
        lanes.seenX[k] = lanes.x[k], lanes.seenY[k] = lanes.y[k], lanes.seenXX[k] = lanes.xx[k], lanes.seenYY[k] = lanes.yy[k];
        lanes.seenRe[k] = lanes.re[k], lanes.seenIm[k] = lanes.im[k];
        lanes.seenCount[k] = lanes.count[k];
    }
    return repeated;
}

// The lanes from o on, one vector of them, whose orbit is in one of their interior
// discs. The squared distance, three roundings, is at least (1 - 2^-50) times the
// true one, and the stored radii leave that (docs/kernel.md).
template <class S>
KERNEL_INLINE typename S::M InTraps(const Lanes& lanes, int o)
{
    using V = typename S::V;
    const V x = S::load(lanes.x + o), y = S::load(lanes.y + o);
    const V dx0 = S::sub(x, S::load(lanes.trapX0 + o)), dy0 = S::sub(y, S::load(lanes.trapY0 + o));
    const V dx1 = S::sub(x, S::load(lanes.trapX1 + o)), dy1 = S::sub(y, S::load(lanes.trapY1 + o));
    return S::mor(S::ge(S::load(lanes.trapR0 + o), S::fma(dx0, dx0, S::mul(dy0, dy0))),
                  S::ge(S::load(lanes.trapR1 + o), S::fma(dx1, dx1, S::mul(dy1, dy1))));
}

// Lanes in `trapped`, whose orbit cannot leave their discs, count the limit: they are
// returned, to be finished.
[[gnu::noinline]] inline std::uint64_t Trapped(Lanes& lanes, std::uint64_t trapped, double limit)
{
    for (std::uint64_t t = trapped; t != 0; t &= t - 1)
        lanes.count[__builtin_ctzll(t)] = limit;
    lanes.trapped += __builtin_popcountll(trapped);
    return trapped;
}

// Lanes in `near` proved to converge to an attracting cycle count the limit: they are
// returned, to be finished.
[[gnu::noinline]] inline std::uint64_t Converged(Lanes& lanes, std::uint64_t near, double limit)
{
    std::uint64_t converged = 0;
    for (; near != 0; near &= near - 1) {
        const int k = __builtin_ctzll(near);
        if (ConvergedToCycle(lanes, k)) {
            lanes.count[k] = limit;
            converged |= std::uint64_t(1) << k;
            ++lanes.converged;
        }
    }
    return converged;
}

// Records the finished lanes, lane k in bit k, and refills them. Returns how many of
// them went idle.
[[gnu::noinline]] inline int FinishLanes(Lanes& lanes, EscapeBatch& batch, std::uint64_t done)
{
    int idle = 0;
    for (; done != 0; done &= done - 1) {
        const int k = __builtin_ctzll(done);
        const double c = lanes.count[k];
        idle += !Requeue(lanes, batch, k, c >= EscapedMark ? c - EscapedMark : c, __builtin_nan(""));
    }
    return idle;
}

// One pass over every lane of the variant from whatever state it holds, counts
// untouched, as a run makes it: for tests. Returns the lanes that escaped.
template <class S, int Groups>
unsigned PassVector(Lanes& lanes)
{
    unsigned escaped = 0;
    for (int g = 0; g < Groups; ++g)
        escaped |= LaneVector<S>{lanes, g * S::N}.pass() << (g * S::N);
    return escaped;
}

// The fast pass alone (lanes it is unsure of left as they were, and named in
// `unsure`), and the full pass alone: for tests.
template <class S, int Groups>
unsigned FastPassVector(Lanes& lanes, unsigned& unsure)
{
    unsigned escaped = 0;
    unsure = 0;
    for (int g = 0; g < Groups; ++g) {
        unsigned u;
        escaped |= LaneVector<S>{lanes, g * S::N}.fastPass(u) << (g * S::N);
        unsure |= u << (g * S::N);
    }
    return escaped;
}

template <class S, int Groups>
unsigned FullPassVector(Lanes& lanes)
{
    unsigned escaped = 0;
    for (int g = 0; g < Groups; ++g)
        escaped |= LaneVector<S>{lanes, g * S::N}.fullPass(~0u >> (32 - S::N)) << (g * S::N);
    return escaped;
}

// Runs the variant's lanes, Groups vectors of S. Each pass goes vector after vector,
// the state in memory: the processor overlaps their chains. A lane that escapes gets
// EscapedMark added to its count, and a lane counting at least the limit, from either,
// makes no more passes: its count stays, what it computes is not used. Finished lanes
// are refilled after a block of passes, so that the passes run without a branch that
// depends on the points. While the run goes an idle lane counts NaN, never below the
// limit nor at it.
template <class S, int Groups>
std::int64_t RunVector(Lanes& lanes, EscapeBatch& batch, std::int64_t budget)
{
    using V = typename S::V;
    using M = typename S::M;
    constexpr int N = S::N * Groups;
    constexpr int Block = 4;

    int busy = 0;
    for (int k = 0; k < N; ++k) {
        busy += lanes.point[k] >= 0 || RefillLane(batch, lanes, k);
        if (lanes.point[k] < 0)
            lanes.count[k] = __builtin_nan("");
    }
    // At least one pass: the plain loop tests the limit after it.
    const double limit = lanes.limit < 1 ? 1 : lanes.limit;
    const V limits = S::set(limit);

    std::int64_t spent = 0;
    unsigned blocks = 0;
    while (busy > 0 && spent < budget) {
        const int passes = budget - spent >= Block * N ? Block : 1;
        for (int i = 0; i < passes; ++i) {
            spent += N;
#pragma GCC unroll 8
            for (int g = 0; g < Groups; ++g) {
                const LaneVector<S> v{lanes, g * S::N};
                const V count = v.count();
                const M active = S::lt(count, limits);
                V x = v.x(), y = v.y(), xx = v.xx(), yy = v.yy();
                M unsure;
                const M escaped = VectorPass<S>::FastPass(x, y, xx, yy, v.re(), v.im(), unsure);
                if (S::anyOf(unsure, active)) [[unlikely]] {
                    SlowPass<S>(lanes, g * S::N, limit);
                    continue;
                }
                S::store(lanes.count + g * S::N,
                         S::add(count, S::only(active, S::select(escaped, S::set(1), S::set(1 + EscapedMark)))));
                v.store(x, y, xx, yy);
            }
        }
        std::uint64_t done = 0, back = 0, milestone = 0, trapped = 0, near = 0;
#pragma GCC unroll 8
        for (int g = 0; g < Groups; ++g) {
            const int o = g * S::N;
            const LaneVector<S> v{lanes, o};
            const V count = v.count();
            done |= std::uint64_t(S::laneBits(S::ge(count, limits))) << o;
            const M active = S::lt(count, limits);
            // Back in a state it had: the orbit repeats from there and never escapes.
            const M same = S::mand(S::mand(S::sameBits(v.x(), S::load(lanes.seenX + o)),
                                           S::sameBits(v.y(), S::load(lanes.seenY + o))),
                                   S::mand(S::sameBits(v.xx(), S::load(lanes.seenXX + o)),
                                           S::sameBits(v.yy(), S::load(lanes.seenYY + o))));
            back |= std::uint64_t(S::laneBits(S::mand(same, active))) << o;
            // A count that reached a power of two in this block keeps its state (Brent),
            // and one that reached two thirds of one: the attracting-cycle rule looks
            // for orbits near the kept state, and an orbit that converges slowly is
            // seen near a state kept half as long ago sooner.
            // Reached, not at: after single passes the counts leave the multiples of
            // the block, and a lane that only looked at powers would keep its first state
            // for good and run an interior point to the limit.
            const V exponent = S::bits(0x7FF0000000000000);
            const V before = S::sub(count, S::set(double(passes)));
            const V threeHalves = S::set(1.5);
            const M power = S::mor(S::gt(S::andBits(count, exponent), S::andBits(before, exponent)),
                                   S::gt(S::andBits(S::mul(count, threeHalves), exponent),
                                         S::andBits(S::mul(before, threeHalves), exponent)));
            milestone |= std::uint64_t(S::laneBits(S::mand(power, active))) << o;
        }
        // Orbits near the kept state, perhaps converging to an attracting cycle: at every
        // block, so that a short cycle's phase soon meets the kept state's. Every few
        // blocks: orbits in their interior discs.
        const bool traps = (++blocks & 3) == 0;
#pragma GCC unroll 8
        for (int g = 0; g < Groups; ++g) {
            const int o = g * S::N;
            const LaneVector<S> v{lanes, o};
            const M active = S::lt(v.count(), limits);
            const V dx = S::sub(v.x(), S::load(lanes.seenX + o)), dy = S::sub(v.y(), S::load(lanes.seenY + o));
            const M close = S::ge(S::load(lanes.nearR2 + o), S::fma(dx, dx, S::mul(dy, dy)));
            near |= std::uint64_t(S::laneBits(S::mand(close, active))) << o;
            if (traps)
                trapped |= std::uint64_t(S::laneBits(S::mand(InTraps<S>(lanes, o), active))) << o;
        }
        if (traps) {
            // Lanes whose orbit was seen near an attracting cycle proved for their c.
            for (std::uint64_t t = lanes.cycleTrapped; t != 0; t &= t - 1) {
                const int k = __builtin_ctzll(t);
                if (lanes.count[k] < limit && InCycleTrap(lanes, k))
                    trapped |= std::uint64_t(1) << k;
            }
        }
        near &= ~back;
        if (near != 0) [[unlikely]]
            done |= Converged(lanes, near, limit);
        if ((back | milestone) != 0) [[unlikely]]
            done |= Revisits(lanes, back, milestone & ~done, limit);
        trapped &= ~done;
        if (trapped != 0) [[unlikely]]
            done |= Trapped(lanes, trapped, limit);
        if (done != 0)
            busy -= FinishLanes(lanes, batch, done);
    }
    for (int k = 0; k < N; ++k) {
        if (lanes.point[k] < 0)
            lanes.count[k] = -__builtin_inf();
    }
    RecordFinals(batch, lanes);
    return spent;
}

} // namespace
} // namespace kernel
