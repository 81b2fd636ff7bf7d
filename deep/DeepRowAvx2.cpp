// A row's pixels four at a time in AVX2 lanes: each lane its own pixel at its own point
// of the reference orbit, its step (a table's or one iteration) picked alone, the
// arithmetic in the lanes with each operation rounded as the plain loop rounds it (no
// fused multiply-add), so the counts are the plain loop's. What is rare (an escape near
// the circle, an offset below the doubles' range) goes to the plain loop's pieces.
#include "PixelSteps.h"

#include <immintrin.h>

namespace {

constexpr int Lanes = 4;

// The level the plain loop's SkipTable::highest() gives, counted four radii at a time.
inline int Highest(const SkipTable& table, std::int64_t m, double size, std::int64_t room)
{
    const double* radii = table.squaredRadii(m);
    const __m256d bound = _mm256_set1_pd(size);
    unsigned holds = 0;
    for (int j = 0; j < table.stride(); j += 4)
        holds |= unsigned(_mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(radii + j), bound, _CMP_GT_OQ))) << j;
    return table.above<true>(__builtin_popcount(holds), m, size, room);
}

} // namespace

bool ComputeDeepRowAvx2(const DeepPicture& picture, std::int32_t row, std::int32_t* counts,
                        const std::atomic<bool>& stop, std::int64_t& skipped)
{
    const ReferenceOrbit& orbit = picture.Orbit;
    const SkipTable& table = picture.Table;
    const double* const zre = orbit.Re.data();
    const double* const zim = orbit.Im.data();
    const std::int32_t columns = picture.View.Columns;
    const std::int64_t limit = picture.Limit, length = orbit.Length;

    // The lanes' offsets live in the vectors; `lanes` holds the rest, and the offsets
    // too whenever a lane is handed to the plain pieces.
    PixelState lanes[Lanes];
    std::int32_t column[Lanes];
    alignas(32) double dzr[Lanes] = {}, dzi[Lanes] = {}, dcr[Lanes] = {}, dci[Lanes] = {};
    std::int32_t next = 0;
    unsigned active = 0;
    bool stopped = false;

    const auto store = [&](int k) {
        lanes[k].dzr = dzr[k];
        lanes[k].dzi = dzi[k];
    };
    const auto load = [&](int k) {
        dzr[k] = lanes[k].dzr;
        dzi[k] = lanes[k].dzi;
        dcr[k] = lanes[k].dcr;
        dci[k] = lanes[k].dci;
    };
    // Lane k's pixel ended with `count`; the next pixel takes the lane (a wide start
    // alone first, until it fits doubles). False when none is left or `stop` was set.
    const auto finish = [&](int k, std::int32_t count) {
        if (count >= 0) {
            skipped += lanes[k].skipped;
            counts[column[k]] = count;
        }
        while (next < columns) {
            lanes[k] = StartPixel(picture, next, row);
            column[k] = next++;
            count = lanes[k].wide ? WideSteps(picture, lanes[k], stop) : -1;
            if (count == -2) {
                stopped = true;
                return false;
            }
            if (count < 0) {
                load(k);
                return true;
            }
            skipped += lanes[k].skipped;
            counts[column[k]] = count;
        }
        lanes[k] = PixelState();
        load(k);
        return false;
    };
    for (int k = 0; k < Lanes; ++k)
        if (finish(k, -1))
            active |= 1u << k;
    if (stopped)
        return false;

    __m256d vdzr = _mm256_load_pd(dzr), vdzi = _mm256_load_pd(dzi);
    __m256d vdcr = _mm256_load_pd(dcr), vdci = _mm256_load_pd(dci);
    const __m256d nearCircle = _mm256_set1_pd(NearCircle);
    const __m256d signless = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    const __m256d wideBelow = _mm256_set1_pd(WideBelow);
    std::int64_t passes = 0;
    while (active != 0) {
        if ((++passes & (StopCheckPasses / Lanes - 1)) == 0 && stop.load(std::memory_order_relaxed)) [[unlikely]]
            return false;
        alignas(32) double d2[Lanes];
        _mm256_store_pd(d2, _mm256_add_pd(_mm256_mul_pd(vdzr, vdzr), _mm256_mul_pd(vdzi, vdzi)));
        alignas(32) std::int64_t level[Lanes], ended[Lanes], reached[Lanes];
        alignas(32) double Zr[Lanes], Zi[Lanes];
        __m256d coefficient[Lanes];
        for (int k = 0; k < Lanes; ++k) {
            PixelState& p = lanes[k];
            // An idle lane computes on, from m = 0 with offsets 0, and is never read.
            const int l = Highest(table, p.m, d2[k], (active >> k & 1) != 0 ? limit - p.n : 1);
            level[k] = l;
            coefficient[k] = _mm256_loadu_pd(&table.at(l, p.m).Ar);
            const std::int64_t advance = std::int64_t{1} << l;
            p.m += advance;
            p.n += advance;
            p.skipped += advance - (l == 0);
            Zr[k] = zre[p.m];
            Zi[k] = zim[p.m];
            reached[k] = p.m;
            ended[k] = p.m == length ? -1 : 0;
        }
        // Ar Ai Br Bi of each lane into a vector each.
        const __m256d t0 = _mm256_unpacklo_pd(coefficient[0], coefficient[1]);
        const __m256d t1 = _mm256_unpackhi_pd(coefficient[0], coefficient[1]);
        const __m256d t2 = _mm256_unpacklo_pd(coefficient[2], coefficient[3]);
        const __m256d t3 = _mm256_unpackhi_pd(coefficient[2], coefficient[3]);
        const __m256d ar = _mm256_permute2f128_pd(t0, t2, 0x20), ai = _mm256_permute2f128_pd(t1, t3, 0x20);
        const __m256d br = _mm256_permute2f128_pd(t0, t2, 0x31), bi = _mm256_permute2f128_pd(t1, t3, 0x31);
        const __m256d single = _mm256_castsi256_pd(
            _mm256_cmpeq_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(level)), _mm256_setzero_si256()));

        // As the plain loop: dz <- (A + dz) dz + dc for one iteration, A dz + B dc for a table's step.
        const __m256d tr = _mm256_add_pd(ar, _mm256_and_pd(single, vdzr));
        const __m256d ti = _mm256_add_pd(ai, _mm256_and_pd(single, vdzi));
        const __m256d xr = _mm256_sub_pd(_mm256_mul_pd(tr, vdzr), _mm256_mul_pd(ti, vdzi));
        const __m256d xi = _mm256_add_pd(_mm256_mul_pd(tr, vdzi), _mm256_mul_pd(ti, vdzr));
        const __m256d stepr = _mm256_sub_pd(_mm256_add_pd(xr, _mm256_mul_pd(br, vdcr)), _mm256_mul_pd(bi, vdci));
        const __m256d stepi = _mm256_add_pd(_mm256_add_pd(xi, _mm256_mul_pd(br, vdci)), _mm256_mul_pd(bi, vdcr));
        const __m256d nr = _mm256_blendv_pd(stepr, _mm256_add_pd(xr, vdcr), single);
        const __m256d ni = _mm256_blendv_pd(stepi, _mm256_add_pd(xi, vdci), single);
        const __m256d zr = _mm256_add_pd(_mm256_load_pd(Zr), nr), zi = _mm256_add_pd(_mm256_load_pd(Zi), ni);
        const __m256d norm = _mm256_add_pd(_mm256_mul_pd(zr, zr), _mm256_mul_pd(zi, zi));
        const __m256d offset = _mm256_add_pd(_mm256_mul_pd(nr, nr), _mm256_mul_pd(ni, ni));
        const __m256d rebase = _mm256_or_pd(_mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(ended))),
                                            _mm256_and_pd(single, _mm256_cmp_pd(norm, offset, _CMP_LT_OQ)));
        vdzr = _mm256_blendv_pd(nr, zr, rebase);
        vdzi = _mm256_blendv_pd(ni, zi, rebase);
        const unsigned rebased = unsigned(_mm256_movemask_pd(rebase));
        for (int k = 0; k < Lanes; ++k)
            if ((rebased >> k & 1) != 0)
                lanes[k].m = 0;

        unsigned escaping = unsigned(_mm256_movemask_pd(_mm256_and_pd(single, _mm256_cmp_pd(norm, nearCircle, _CMP_GT_OQ)))) & active;
        unsigned narrowing = picture.Wide ? unsigned(_mm256_movemask_pd(_mm256_cmp_pd(
                                                _mm256_add_pd(_mm256_and_pd(vdzr, signless), _mm256_and_pd(vdzi, signless)),
                                                wideBelow, _CMP_LT_OQ)))
                                                & active
                                          : 0u;
        unsigned done = 0;
        for (int k = 0; k < Lanes; ++k)
            if ((active >> k & 1) != 0 && lanes[k].n >= limit)
                done |= 1u << k;
        if ((escaping | narrowing | done) == 0) [[likely]]
            continue;

        // The rare cases, lane by lane, with the plain loop's pieces.
        alignas(32) double snr[Lanes], sni[Lanes], snorm[Lanes];
        _mm256_store_pd(snr, nr);
        _mm256_store_pd(sni, ni);
        _mm256_store_pd(snorm, norm);
        _mm256_store_pd(dzr, vdzr);
        _mm256_store_pd(dzi, vdzi);
        for (int k = 0; k < Lanes; ++k) {
            if (((escaping | narrowing | done) >> k & 1) == 0)
                continue;
            PixelState& p = lanes[k];
            std::int32_t count = -1;
            // The escape is decided before the rebase, at the step's own m.
            if ((escaping >> k & 1) != 0 && (snorm[k] > 5 || EscapesNearCircle(orbit, reached[k], snr[k], sni[k])))
                count = static_cast<std::int32_t>(p.n);
            else if (p.n >= limit)
                count = static_cast<std::int32_t>(limit);
            else if ((narrowing >> k & 1) != 0) {
                store(k);
                p.wide = true;
                p.wdz = ComplexExp::fromDouble(p.dzr, p.dzi);
                count = WideSteps(picture, p, stop);
                if (count == -2)
                    return false;
                if (count == -1)
                    load(k);
            }
            if (count >= 0 && !finish(k, count))
                active &= ~(1u << k);
            if (stopped)
                return false;
        }
        vdzr = _mm256_load_pd(dzr);
        vdzi = _mm256_load_pd(dzi);
        vdcr = _mm256_load_pd(dcr);
        vdci = _mm256_load_pd(dci);
    }
    return true;
}
