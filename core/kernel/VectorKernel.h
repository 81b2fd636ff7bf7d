#pragma once

// The batched count on double-precision vector lanes: every rounding of the plain loop
// reproduced with error-free transformations (the argument is in docs/kernel.md).
// Included only by the files built for one instruction set, each with its own
// operations type S (see Avx2Kernel.cpp), and no other header but intrinsics:
// everything here has internal linkage, so no copy built for AVX reaches generic
// callers.
//
// S provides V (N doubles), M (a flag per lane), N and: set(double), bits(uint64_t),
// load, store (aligned to 64), add, sub, mul, fms(a, b, c) = a*b - c rounded once,
// max, min, andBits, xorBits; eq, neq (true when unordered), gt, ge; mor, mand, mxor;
// sign(v), the lanes whose sign bit is set; select(m, a, b) = m ? b : a; laneBits(m),
// lane j in bit j; any(m); lane(j), the mask of lane j alone; none().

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
    // |l| <= 2^(e-53) and taking it away again rounds the tail to the 64-bit grid
    // 2^(e-63), ties to even, as the 64-bit rounding of h + l does.
    KERNEL_INLINE static V GridConstant(V h)
    {
        return S::mul(S::andBits(h, S::bits(0xFFF0000000000000)), S::set(0x3p-12));
    }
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

    // One pass of every lane. Returns the escaped lanes and, in `fallback`, the lanes
    // whose pass must be computed on the x87 unit instead.
    KERNEL_INLINE static M Pass(V& x, V& y, V& xx, V& yy, V re, V im, M& fallback)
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
        // R64(xx + yy) > 4 exactly when xx + yy - 4 > 2^-62 (the tie at 4 + 2^-62 rounds
        // to 4). With the larger square in [2, 8] it less 4 is exact, and near 2^-62 so
        // is the sum with the smaller one (docs/kernel.md); outside that range the sum
        // is far from 4 and so is the rounded one.
        const V r = S::add(S::sub(S::max(nxx, nyy), S::set(4)), S::min(nxx, nyy));
        const M escaped = S::gt(r, S::set(0x1p-62));
        fallback = S::mor(S::mor(inexactX, inexactY), S::mor(Tiny(nx, nxx), Tiny(ny, nyy)));
        x = nx, y = ny, xx = nxx, yy = nyy;
        return escaped;
    }
};

// G vectors of S side by side, every operation done on each: the passes of G groups of
// lanes interleave instruction by instruction, so their dependency chains overlap
// within the processor's window.
template <class S, int G>
struct Packed {
    struct V {
        typename S::V v[G];
    };
    struct M {
        typename S::M m[G];
    };
    static constexpr int N = S::N * G;

#define FERNOL_EACH(R, expr)                                                                                       \
    R r;                                                                                                           \
    _Pragma("GCC unroll 8") for (int g = 0; g < G; ++g) expr;                                                      \
    return r
    KERNEL_INLINE static V set(double d) { FERNOL_EACH(V, r.v[g] = S::set(d)); }
    KERNEL_INLINE static V bits(unsigned long long b) { FERNOL_EACH(V, r.v[g] = S::bits(b)); }
    KERNEL_INLINE static V load(const double* p) { FERNOL_EACH(V, r.v[g] = S::load(p + g * S::N)); }
    KERNEL_INLINE static void store(double* p, V a)
    {
        _Pragma("GCC unroll 8") for (int g = 0; g < G; ++g) S::store(p + g * S::N, a.v[g]);
    }
    KERNEL_INLINE static V add(V a, V b) { FERNOL_EACH(V, r.v[g] = S::add(a.v[g], b.v[g])); }
    KERNEL_INLINE static V sub(V a, V b) { FERNOL_EACH(V, r.v[g] = S::sub(a.v[g], b.v[g])); }
    KERNEL_INLINE static V mul(V a, V b) { FERNOL_EACH(V, r.v[g] = S::mul(a.v[g], b.v[g])); }
    KERNEL_INLINE static V fms(V a, V b, V c) { FERNOL_EACH(V, r.v[g] = S::fms(a.v[g], b.v[g], c.v[g])); }
    KERNEL_INLINE static V max(V a, V b) { FERNOL_EACH(V, r.v[g] = S::max(a.v[g], b.v[g])); }
    KERNEL_INLINE static V min(V a, V b) { FERNOL_EACH(V, r.v[g] = S::min(a.v[g], b.v[g])); }
    KERNEL_INLINE static V andBits(V a, V b) { FERNOL_EACH(V, r.v[g] = S::andBits(a.v[g], b.v[g])); }
    KERNEL_INLINE static V xorBits(V a, V b) { FERNOL_EACH(V, r.v[g] = S::xorBits(a.v[g], b.v[g])); }
    KERNEL_INLINE static M eq(V a, V b) { FERNOL_EACH(M, r.m[g] = S::eq(a.v[g], b.v[g])); }
    KERNEL_INLINE static M neq(V a, V b) { FERNOL_EACH(M, r.m[g] = S::neq(a.v[g], b.v[g])); }
    KERNEL_INLINE static M gt(V a, V b) { FERNOL_EACH(M, r.m[g] = S::gt(a.v[g], b.v[g])); }
    KERNEL_INLINE static M ge(V a, V b) { FERNOL_EACH(M, r.m[g] = S::ge(a.v[g], b.v[g])); }
    KERNEL_INLINE static M mor(M a, M b) { FERNOL_EACH(M, r.m[g] = S::mor(a.m[g], b.m[g])); }
    KERNEL_INLINE static M mand(M a, M b) { FERNOL_EACH(M, r.m[g] = S::mand(a.m[g], b.m[g])); }
    KERNEL_INLINE static M mxor(M a, M b) { FERNOL_EACH(M, r.m[g] = S::mxor(a.m[g], b.m[g])); }
    KERNEL_INLINE static M sign(V a) { FERNOL_EACH(M, r.m[g] = S::sign(a.v[g])); }
    KERNEL_INLINE static V select(M m, V a, V b) { FERNOL_EACH(V, r.v[g] = S::select(m.m[g], a.v[g], b.v[g])); }
#undef FERNOL_EACH
    KERNEL_INLINE static bool any(M m)
    {
        typename S::M all = m.m[0];
        _Pragma("GCC unroll 8") for (int g = 1; g < G; ++g) all = S::mor(all, m.m[g]);
        return S::any(all);
    }
    KERNEL_INLINE static M lane(int k)
    {
        M r;
        _Pragma("GCC unroll 8") for (int g = 0; g < G; ++g) r.m[g] = k / S::N == g ? S::lane(k % S::N) : S::none();
        return r;
    }
    KERNEL_INLINE static unsigned laneBits(M m)
    {
        unsigned bits = 0;
#pragma GCC unroll 8
        for (int g = 0; g < G; ++g)
            bits |= S::laneBits(m.m[g]) << (g * S::N);
        return bits;
    }
};

// The pass just made, written into the lanes: the vector's results where they hold,
// the x87 step's where the lane fell back (the lanes still hold the state before the
// pass there). Returns the lanes that escaped.
template <class S>
KERNEL_INLINE unsigned Settle(Lanes& lanes, typename S::V x, typename S::V y, typename S::V xx, typename S::V yy,
                unsigned fallback, unsigned escaped)
{
    // KERNEL_INLINE: a call taking the vectors would pin them in memory for the whole loop.
    constexpr int N = S::N;
    alignas(64) double tx[N], ty[N], txx[N], tyy[N];
    S::store(tx, x), S::store(ty, y), S::store(txx, xx), S::store(tyy, yy);
    for (int k = 0; k < N; ++k) {
        if (fallback >> k & 1) {
            escaped = (escaped & ~(1u << k)) | unsigned(X87Pass(lanes, k)) << k;
        } else {
            lanes.x[k] = tx[k], lanes.y[k] = ty[k], lanes.xx[k] = txx[k], lanes.yy[k] = tyy[k];
        }
    }
    return escaped;
}

// One pass over every lane from whatever state it holds, counts untouched; returns the
// lanes that escaped. For tests: states no point reaches.
template <class S>
unsigned PassVector(Lanes& lanes)
{
    typename S::V x = S::load(lanes.x), y = S::load(lanes.y), xx = S::load(lanes.xx), yy = S::load(lanes.yy);
    typename S::M fallback;
    const typename S::M escaped =
        VectorPass<S>::Pass(x, y, xx, yy, S::load(lanes.re), S::load(lanes.im), fallback);
    return Settle<S>(lanes, x, y, xx, yy, S::laneBits(fallback), S::laneBits(escaped));
}

// Runs the lanes in vectors of S (all of them: S::N lanes). The registers hold the
// lanes' state while it runs; a finished lane is refilled in memory and put back into
// the registers alone.
template <class S>
std::int64_t RunVector(Lanes& lanes, EscapeBatch& batch, std::int64_t budget)
{
    using V = typename S::V;
    using M = typename S::M;
    constexpr int N = S::N;

    int busy = 0;
    for (int k = 0; k < N; ++k)
        busy += lanes.point[k] >= 0 || RefillLane(batch, lanes, k);
    if (busy == 0)
        return 0;

    // The points' values stay in memory, read where used: fewer registers to spill.
    V x, y, xx, yy, count;
    const auto load = [&]() __attribute__((always_inline)) {
        x = S::load(lanes.x), y = S::load(lanes.y), xx = S::load(lanes.xx), yy = S::load(lanes.yy);
        count = S::load(lanes.count);
    };
    const auto store = [&]() __attribute__((always_inline)) {
        S::store(lanes.x, x), S::store(lanes.y, y), S::store(lanes.xx, xx), S::store(lanes.yy, yy);
        S::store(lanes.count, count);
    };
    const auto put = [&](int k) __attribute__((always_inline)) {
        const M lane = S::lane(k);
        x = S::select(lane, x, S::set(lanes.x[k])), y = S::select(lane, y, S::set(lanes.y[k]));
        xx = S::select(lane, xx, S::set(lanes.xx[k])), yy = S::select(lane, yy, S::set(lanes.yy[k]));
        count = S::select(lane, count, S::set(lanes.count[k]));
    };
    load();
    const V limit = S::set(lanes.limit);
    const V one = S::set(1);

    std::int64_t spent = 0;
    while (spent < budget) {
        spent += N;
        V nx = x, ny = y, nxx = xx, nyy = yy;
        M fallback;
        const M escaped = VectorPass<S>::Pass(nx, ny, nxx, nyy, S::load(lanes.re), S::load(lanes.im), fallback);
        count = S::add(count, one);
        const M event = S::mor(S::mor(escaped, S::ge(count, limit)), fallback);
        if (!S::any(event)) [[likely]] {
            x = nx, y = ny, xx = nxx, yy = nyy;
            continue;
        }
        const unsigned fb = S::laneBits(fallback);
        if (fb == 0) [[likely]] {
            // Lanes finished: queue their results and put the next points in their
            // place, one by one; the batch is asked only when a queue runs out.
            x = nx, y = ny, xx = nxx, yy = nyy;
            alignas(64) double counts[N];
            S::store(counts, count);
            for (unsigned done = S::laneBits(event); done != 0; done &= done - 1) {
                const int k = __builtin_ctz(done);
                lanes.finals[lanes.finalCount++] = {lanes.point[k], counts[k], lanes.flags[k]};
                if (lanes.finalCount == Lanes::Queue)
                    RecordFinals(batch, lanes);
                if (lanes.waitingCount == 0)
                    TakeWaiting(batch, lanes);
                lanes.x[k] = lanes.y[k] = lanes.xx[k] = lanes.yy[k] = 0;
                lanes.flags[k] = 0;
                if (lanes.waitingCount > 0) {
                    const Lanes::Waiting& w = lanes.waiting[lanes.next++];
                    --lanes.waitingCount;
                    lanes.re[k] = w.re, lanes.im[k] = w.im, lanes.point[k] = w.point;
                    lanes.count[k] = 0;
                } else {
                    lanes.re[k] = lanes.im[k] = 0, lanes.point[k] = -1;
                    lanes.count[k] = -__builtin_inf();
                    --busy;
                }
                put(k);
            }
        } else {
            // A lane needs the x87 step: settle every lane in memory.
            store();
            const unsigned out = Settle<S>(lanes, nx, ny, nxx, nyy, fb, S::laneBits(escaped));
            busy = 0;
            for (int k = 0; k < N; ++k) {
                if (lanes.point[k] >= 0 && ((out >> k & 1) || lanes.count[k] >= lanes.limit))
                    FinishLane(batch, lanes, k);
                busy += lanes.point[k] >= 0;
            }
            load();
        }
        if (busy == 0)
            break;
    }
    store();
    RecordFinals(batch, lanes);
    return spent;
}

} // namespace
} // namespace kernel
