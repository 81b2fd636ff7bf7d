#pragma once

#include "FloatExp.h"
#include "ReferenceOrbit.h"

#include <emmintrin.h>

#include <bit>
#include <cstdint>
#include <vector>

// Steps that advance a pixel's offset many iterations at once. While |dz| is small
// beside |Z|, dz <- 2 Z dz + dz^2 + dc is linear in dz and dc to a double's precision,
// so 2^j iterations from Z_m compose into dz <- A dz + B dc, valid while |dz| < Radius.
struct SkipStep {
    double Ar = 0.0, Ai = 0.0, Br = 0.0, Bi = 0.0;
};

// Level j >= 1 holds the steps of 2^j iterations that the orbit covers whole
// (m + 2^j <= the orbit's length). The lowest levels start at every m >= 1, so that a
// step goes as far as its radius allows from wherever a pixel is; as many of them as
// fit a memory budget (all of them for orbits of some thousands of points). Above,
// level j starts at m = 1 + i 2^(j - AnyStart). Each radius also keeps the pixel's
// orbit inside |z| <= 2 over the steps it covers, so no escape is skipped, and holds
// for every offset up to `largestOffset`. Radii only shrink from level to level at one
// start.
class SkipTable {
public:
    SkipTable() = default;
    // `skips` false: level 0 only, every iteration computed.
    SkipTable(const ReferenceOrbit& orbit, RealExp largestOffset, bool skips = true);

    int levels() const { return levels_; }

    // The highest level whose step from m holds for an offset of size `size`, compared
    // with the radii squared (`Squared`, for offsets held as doubles) or the radii
    // themselves (offsets with their own exponent, whose squares may underflow), and
    // that spends at most `room` iterations (>= 1); 0 when none.
    template <bool Squared>
    int highest(std::int64_t m, double size, std::int64_t room) const
    {
        const double* radii = (Squared ? anyRadius2_ : anyRadius_).data() + std::size_t(m) * std::size_t(stride_);
        // Counted, not searched: no branch to mispredict. The padding's radii are 0.
        const __m128d bound = _mm_set1_pd(size);
        __m128i counted = _mm_setzero_si128();
        for (int j = 0; j < stride_; j += 4) {
            // A lane that holds is all ones, -1.
            counted = _mm_sub_epi64(counted, _mm_castpd_si128(_mm_cmpgt_pd(_mm_loadu_pd(radii + j), bound)));
            counted = _mm_sub_epi64(counted, _mm_castpd_si128(_mm_cmpgt_pd(_mm_loadu_pd(radii + j + 2), bound)));
        }
        const int level = _mm_cvtsi128_si32(counted) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(counted, counted));
        return above<Squared>(level, m, size, room);
    }

    // What highest() counts over, for a variant that counts with wider vectors: the
    // squared radii of the levels that start at every m, stride() of them from m's.
    const double* squaredRadii(std::int64_t m) const { return anyRadius2_.data() + std::size_t(m) * std::size_t(stride_); }
    int stride() const { return stride_; }
    // The orbit's points 0 .. its length with what a vector variant wants of each at
    // one load: level 1's squared radius there (infinite where only levels above
    // can say, 0 where none holds), and End all ones at the orbit's end, else 0.
    struct Point {
        double Re, Im, FirstRadius2, End;
    };
    const Point* points() const { return points_.data(); }
    // The level from `counted` of those radii that hold, on through the levels above,
    // within `room`.
    template <bool Squared>
    int above(int counted, std::int64_t m, double size, std::int64_t room) const
    {
        int level = counted;
        if (anyStart_ < levels_ && level == anyStart_)
            while (level < levels_) {
                const Upper* step = upper(level + 1, m);
                if (step == nullptr || !((Squared ? step->Radius2 : step->Radius) > size))
                    break;
                ++level;
            }
        return std::min(level, 63 - std::countl_zero(std::uint64_t(room)));
    }

    // Level j's step from m (0 <= m < the orbit's length); j at most what highest() gave.
    // Level 0 is one iteration, A = 2 Z_m, B = 1, whose dz^2 the pixel adds itself.
    const SkipStep& at(int level, std::int64_t m) const
    {
        if (level <= anyStart_)
            return anySteps_[std::size_t(m) * std::size_t(anyStart_ + 1) + std::size_t(level)];
        return *upper(level, m);
    }

private:
    struct Upper : SkipStep {
        double Radius = 0.0, Radius2 = 0.0;
    };
    const Upper* upper(int level, std::int64_t m) const
    {
        const int shift = level - anyStart_;
        if (((m - 1) & ((std::int64_t{1} << shift) - 1)) != 0)
            return nullptr;
        const std::vector<Upper>& steps = upperSteps_[std::size_t(level - anyStart_ - 1)];
        const std::uint64_t index = std::uint64_t(m - 1) >> shift;
        return index < steps.size() ? &steps[index] : nullptr;
    }

    int levels_ = 0;
    int anyStart_ = 0;          // levels with a step from every m
    int stride_ = 0;            // anyStart_ rounded up to a multiple of 4
    std::vector<SkipStep> anySteps_;            // [m][level], level 0 .. anyStart_
    std::vector<double> anyRadius_, anyRadius2_; // [m][level - 1], padded with 0 to stride_
    std::vector<std::vector<Upper>> upperSteps_; // level anyStart_ + 1 up
    std::vector<Point> points_;
};
