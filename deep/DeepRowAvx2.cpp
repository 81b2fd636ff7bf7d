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
[[gnu::always_inline]] inline int Highest(const SkipTable& table, std::int64_t m, double size, std::int64_t room)
{
    const double* radii = table.squaredRadii(m);
    const __m256d bound = _mm256_set1_pd(size);
    int holds = 0;
    const auto chunk = [&](int j) {
        return __builtin_popcount(unsigned(_mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(radii + j), bound, _CMP_GT_OQ))));
    };
    // Unrolled for the strides of orbits up to 2^24 points.
    switch (table.stride()) {
    case 24: holds += chunk(20); [[fallthrough]];
    case 20: holds += chunk(16); [[fallthrough]];
    case 16: holds += chunk(12); [[fallthrough]];
    case 12: holds += chunk(8); [[fallthrough]];
    case 8: holds += chunk(4); [[fallthrough]];
    case 4: holds += chunk(0); [[fallthrough]];
    case 0: break;
    default:
        for (int j = 0; j < table.stride(); j += 4)
            holds += chunk(j);
    }
    return table.above<true>(holds, m, size, room);
}

// Four records of four doubles, one a lane, as a vector of each field.
struct Fields {
    __m256d first, second, third, fourth;
};
[[gnu::always_inline]] inline Fields Transposed(const __m256d (&record)[Lanes])
{
    const __m256d t0 = _mm256_unpacklo_pd(record[0], record[1]), t1 = _mm256_unpackhi_pd(record[0], record[1]);
    const __m256d t2 = _mm256_unpacklo_pd(record[2], record[3]), t3 = _mm256_unpackhi_pd(record[2], record[3]);
    return {_mm256_permute2f128_pd(t0, t2, 0x20), _mm256_permute2f128_pd(t1, t3, 0x20),
            _mm256_permute2f128_pd(t0, t2, 0x31), _mm256_permute2f128_pd(t1, t3, 0x31)};
}

// The pixels of one row, handed out left to right.
struct RowPixels {
    const DeepPicture& picture;
    std::int32_t row;
    std::int32_t* counts;
    const std::atomic<bool>& stop;
    std::int64_t& skipped;
    std::int32_t next = 0;
    bool stopped = false;
};

// Four pixels in a vector's lanes. Two groups take turns, so that one's chain of
// dependent loads and operations overlaps the other's.
class Group {
public:
    explicit Group(RowPixels& pixels)
        : pixels_(pixels), picture_(pixels.picture), table_(picture_.Table), orbit_(picture_.Orbit),
          limit_(picture_.Limit),
          points_(table_.points())
    {
        lastN_ = _mm256_set1_epi64x(limit_ - 1);
        start_.Re = _mm256_set1_pd(points_[0].Re);
        start_.Im = _mm256_set1_pd(points_[0].Im);
        start_.R1 = _mm256_set1_pd(points_[0].FirstRadius2);
        for (int k = 0; k < Lanes; ++k)
            if (finish(k, -1))
                active_ |= 1u << k;
        reload();
    }

    bool busy() const { return active_ != 0; }

    // One step of every lane; false when `stop` was set.
    [[gnu::always_inline]] inline bool step()
    {
        const __m256d d2 = _mm256_add_pd(_mm256_mul_pd(vdzr_, vdzr_), _mm256_mul_pd(vdzi_, vdzi_));
        // One iteration (A = 2 Z_m, B = 1) unless level 1 holds: the radii shrink from level to level.
        __m256d ar = _mm256_add_pd(vZr_, vZr_), ai = _mm256_add_pd(vZi_, vZi_);
        __m256d br = _mm256_set1_pd(1.0), bi = _mm256_setzero_pd();
        __m256i level = _mm256_setzero_si256();
        const unsigned holds = unsigned(_mm256_movemask_pd(_mm256_cmp_pd(vR1_, d2, _CMP_GT_OQ))) & active_;
        if (holds != 0) {
            // Each lane's step from the table, level 0 (one iteration) where level 1 fails,
            // one load each and turned into a vector per coefficient.
            alignas(32) double d2s[Lanes];
            alignas(32) std::int64_t ms[Lanes], ns[Lanes];
            std::int64_t ls[Lanes] = {};
            _mm256_store_si256(reinterpret_cast<__m256i*>(ms), vm_);
            _mm256_store_si256(reinterpret_cast<__m256i*>(ns), vn_);
            _mm256_store_pd(d2s, d2);
            for (unsigned rest = holds; rest != 0; rest &= rest - 1) {
                const int k = __builtin_ctz(rest);
                ls[k] = Highest(table_, ms[k], d2s[k], limit_ - ns[k]);
            }
            __m256d entry[Lanes];
            for (int k = 0; k < Lanes; ++k)
                entry[k] = _mm256_loadu_pd(&table_.at(int(ls[k]), ms[k]).Ar);
            const Fields step = Transposed(entry);
            ar = step.first;
            ai = step.second;
            br = step.third;
            bi = step.fourth;
            level = _mm256_set_epi64x(ls[3], ls[2], ls[1], ls[0]);
        }
        const __m256i singleBits = _mm256_cmpeq_epi64(level, _mm256_setzero_si256());
        const __m256d single = _mm256_castsi256_pd(singleBits);

        // As the plain loop: dz <- (A + dz) dz + dc for one iteration, A dz + B dc for a table's step.
        const __m256d tr = _mm256_add_pd(ar, _mm256_and_pd(single, vdzr_));
        const __m256d ti = _mm256_add_pd(ai, _mm256_and_pd(single, vdzi_));
        const __m256d xr = _mm256_sub_pd(_mm256_mul_pd(tr, vdzr_), _mm256_mul_pd(ti, vdzi_));
        const __m256d xi = _mm256_add_pd(_mm256_mul_pd(tr, vdzi_), _mm256_mul_pd(ti, vdzr_));
        const __m256d stepr = _mm256_sub_pd(_mm256_add_pd(xr, _mm256_mul_pd(br, vdcr_)), _mm256_mul_pd(bi, vdci_));
        const __m256d stepi = _mm256_add_pd(_mm256_add_pd(xi, _mm256_mul_pd(br, vdci_)), _mm256_mul_pd(bi, vdcr_));
        const __m256d nr = _mm256_blendv_pd(stepr, _mm256_add_pd(xr, vdcr_), single);
        const __m256d ni = _mm256_blendv_pd(stepi, _mm256_add_pd(xi, vdci_), single);

        // The points the steps reach: Re, Im, level 1's radius and the end mark of each.
        const __m256i ones = _mm256_set1_epi64x(1);
        const __m256i advance = _mm256_sllv_epi64(ones, level);
        vm_ = _mm256_add_epi64(vm_, advance);
        vn_ = _mm256_add_epi64(vn_, advance);
        // advance - 1 for one iteration: 0.
        vskipped_ = _mm256_add_epi64(vskipped_, _mm256_add_epi64(advance, singleBits));
        // n >= limit, as n > limit - 1.
        const unsigned ended = unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(vn_, lastN_))));
        const __m128i low = _mm256_castsi256_si128(vm_), high = _mm256_extracti128_si256(vm_, 1);
        const __m256d point[Lanes] = {_mm256_loadu_pd(&points_[_mm_cvtsi128_si64(low)].Re),
                                      _mm256_loadu_pd(&points_[_mm_extract_epi64(low, 1)].Re),
                                      _mm256_loadu_pd(&points_[_mm_cvtsi128_si64(high)].Re),
                                      _mm256_loadu_pd(&points_[_mm_extract_epi64(high, 1)].Re)};
        const auto [Zr, Zi, R1, atEnd] = Transposed(point);

        const __m256d zr = _mm256_add_pd(Zr, nr), zi = _mm256_add_pd(Zi, ni);
        const __m256d norm = _mm256_add_pd(_mm256_mul_pd(zr, zr), _mm256_mul_pd(zi, zi));
        const __m256d offset = _mm256_add_pd(_mm256_mul_pd(nr, nr), _mm256_mul_pd(ni, ni));
        const __m256d rebase = _mm256_or_pd(atEnd, _mm256_and_pd(single, _mm256_cmp_pd(norm, offset, _CMP_LT_OQ)));
        vdzr_ = _mm256_blendv_pd(nr, zr, rebase);
        vdzi_ = _mm256_blendv_pd(ni, zi, rebase);
        // A rebased lane stands at Z_0 = 0.
        vZr_ = _mm256_blendv_pd(Zr, start_.Re, rebase);
        vZi_ = _mm256_blendv_pd(Zi, start_.Im, rebase);
        vR1_ = _mm256_blendv_pd(R1, start_.R1, rebase);
        const __m256i reached = vm_;
        vm_ = _mm256_andnot_si256(_mm256_castpd_si256(rebase), vm_);

        const unsigned escaping = unsigned(
            _mm256_movemask_pd(_mm256_and_pd(single, _mm256_cmp_pd(norm, _mm256_set1_pd(NearCircle), _CMP_GT_OQ))));
        unsigned narrowing = 0;
        if (picture_.Wide) {
            const __m256d signless = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
            const __m256d size = _mm256_add_pd(_mm256_and_pd(vdzr_, signless), _mm256_and_pd(vdzi_, signless));
            narrowing = unsigned(_mm256_movemask_pd(_mm256_cmp_pd(size, _mm256_set1_pd(WideBelow), _CMP_LT_OQ)));
        }
        const unsigned rare = (escaping | narrowing | ended) & active_;
        if (rare == 0) [[likely]]
            return true;
        return settleRare(rare, escaping, narrowing, nr, ni, norm, reached);
    }

private:
    // The rare cases, lane by lane, with the plain loop's pieces.
    [[gnu::noinline]] bool settleRare(unsigned rare, unsigned escaping, unsigned narrowing, __m256d nr, __m256d ni,
                                      __m256d norm, __m256i steppedTo)
    {
        alignas(32) double snr[Lanes], sni[Lanes], snorm[Lanes];
        alignas(32) std::int64_t reached[Lanes], skippedSince[Lanes];
        _mm256_store_si256(reinterpret_cast<__m256i*>(reached), steppedTo);
        _mm256_store_si256(reinterpret_cast<__m256i*>(m_), vm_);
        _mm256_store_si256(reinterpret_cast<__m256i*>(n_), vn_);
        _mm256_store_si256(reinterpret_cast<__m256i*>(skippedSince), vskipped_);
        vskipped_ = _mm256_setzero_si256();
        for (int k = 0; k < Lanes; ++k)
            lanes_[k].skipped += skippedSince[k];
        _mm256_store_pd(snr, nr);
        _mm256_store_pd(sni, ni);
        _mm256_store_pd(snorm, norm);
        _mm256_store_pd(dzr_, vdzr_);
        _mm256_store_pd(dzi_, vdzi_);
        for (unsigned rest = rare; rest != 0; rest &= rest - 1) {
            const int k = __builtin_ctz(rest);
            PixelState& p = lanes_[k];
            p.m = m_[k];
            p.n = n_[k];
            p.dzr = dzr_[k];
            p.dzi = dzi_[k];
            std::int32_t count = -1;
            // The escape is decided before the rebase, at the step's own m.
            if ((escaping >> k & 1) != 0 && (snorm[k] > 5 || EscapesNear(orbit_, reached[k], snr[k], sni[k])))
                count = static_cast<std::int32_t>(p.n);
            else if (p.n >= limit_)
                count = static_cast<std::int32_t>(limit_);
            else if ((narrowing >> k & 1) != 0) {
                p.wide = true;
                p.wdz = ComplexExp::fromDouble(p.dzr, p.dzi);
                count = WideSteps(picture_, p, pixels_.stop);
                if (count == -2)
                    return false;
                if (count == -1)
                    load(k);
            }
            if (count >= 0) {
                finish(k, count, false);
                active_ &= ~(1u << k);
            }
        }
        // Neighbouring pixels take the same steps at much the same time: started
        // together, they keep the lanes' steps alike (all a table's or all one
        // iteration) for most of their lives.
        if (active_ == 0)
            for (int k = 0; k < Lanes; ++k)
                if (finish(k, -1))
                    active_ |= 1u << k;
        if (pixels_.stopped)
            return false;
        reload();
        return true;
    }

    void load(int k)
    {
        dzr_[k] = lanes_[k].dzr;
        dzi_[k] = lanes_[k].dzi;
        dcr_[k] = lanes_[k].dcr;
        dci_[k] = lanes_[k].dci;
        m_[k] = lanes_[k].m;
        n_[k] = lanes_[k].n;
    }
    void reload()
    {
        vdzr_ = _mm256_load_pd(dzr_);
        vdzi_ = _mm256_load_pd(dzi_);
        vdcr_ = _mm256_load_pd(dcr_);
        vdci_ = _mm256_load_pd(dci_);
        alignas(32) double zr[Lanes], zi[Lanes], r1[Lanes];
        for (int k = 0; k < Lanes; ++k) {
            zr[k] = points_[m_[k]].Re;
            zi[k] = points_[m_[k]].Im;
            r1[k] = points_[m_[k]].FirstRadius2;
        }
        vZr_ = _mm256_load_pd(zr);
        vZi_ = _mm256_load_pd(zi);
        vR1_ = _mm256_load_pd(r1);
        vm_ = _mm256_load_si256(reinterpret_cast<const __m256i*>(m_));
        vn_ = _mm256_load_si256(reinterpret_cast<const __m256i*>(n_));
    }
    // Lane k's pixel ended with `count`; the next pixel takes the lane (a wide start
    // alone first, until it fits doubles). False when none is left or `stop` was set.
    bool finish(int k, std::int32_t count, bool refill = true)
    {
        if (count >= 0) {
            pixels_.skipped += lanes_[k].skipped;
            pixels_.counts[column_[k]] = count;
        }
        if (refill) {
            const int started = StartNextPixel(picture_, pixels_.row, pixels_.next, lanes_[k], column_[k], pixels_.counts,
                                               pixels_.skipped, pixels_.stop);
            if (started < 0) {
                pixels_.stopped = true;
                return false;
            }
            if (started > 0) {
                load(k);
                return true;
            }
        }
        // An idle lane computes on from m = 0 with offsets 0, and is never read.
        lanes_[k] = PixelState();
        load(k);
        return false;
    }

    RowPixels& pixels_;
    const DeepPicture& picture_;
    const SkipTable& table_;
    const ReferenceOrbit& orbit_;
    std::int64_t limit_;
    const SkipTable::Point* points_;
    struct {
        __m256d Re, Im, R1;
    } start_;

    // The lanes' offsets and places on the orbit live in the vectors; `lanes_` holds the
    // rest, and all of it whenever a lane is handed to the plain pieces.
    PixelState lanes_[Lanes];
    std::int32_t column_[Lanes] = {};
    alignas(32) double dzr_[Lanes] = {}, dzi_[Lanes] = {}, dcr_[Lanes] = {}, dci_[Lanes] = {};
    alignas(32) std::int64_t m_[Lanes] = {}, n_[Lanes] = {};
    unsigned active_ = 0;
    // The offsets, and Z_m with level 1's squared radius at each lane's m.
    __m256d vdzr_, vdzi_, vdcr_, vdci_, vZr_, vZi_, vR1_;
    // Each lane's m and n, and the iterations it skipped since it was last handed over.
    __m256i vm_, vn_, vskipped_ = _mm256_setzero_si256(), lastN_;
};

} // namespace

bool ComputeDeepRowAvx2(const DeepPicture& picture, std::int32_t row, std::int32_t* counts,
                        const std::atomic<bool>& stop, std::int64_t& skipped)
{
    RowPixels pixels{picture, row, counts, stop, skipped};
    Group first(pixels);
    Group second(pixels);
    if (pixels.stopped)
        return false;
    for (std::int64_t passes = 1; first.busy() || second.busy(); ++passes) {
        if ((passes & (StopCheckPasses / (2 * Lanes) - 1)) == 0 && stop.load(std::memory_order_relaxed)) [[unlikely]]
            return false;
        // An idle group's steps are idle lanes' (never read), cheaper than a branch.
        if (!first.step() || !second.step())
            return false;
    }
    return true;
}
