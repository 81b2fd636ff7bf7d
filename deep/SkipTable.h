#pragma once

#include "FloatExp.h"
#include "ReferenceOrbit.h"

#include <cstdint>
#include <vector>

// Steps that advance a pixel's offset many iterations at once. While |dz| is small
// beside |Z|, dz <- 2 Z dz + dz^2 + dc is linear in dz and dc to a double's precision,
// so 2^j iterations from Z_m compose into dz <- A dz + B dc, valid while |dz| < Radius.
struct SkipStep {
    double Ar = 0.0, Ai = 0.0, Br = 0.0, Bi = 0.0;
    double Radius = 0.0;  // 0: never valid
    double Radius2 = 0.0; // its square, for offsets held as doubles
};

// One entry per level j >= 1 and start m = 1 + i 2^j that the orbit covers whole
// (m + 2^j <= the orbit's length). Each radius also keeps the pixel's orbit inside
// |z| <= 2 over the steps it covers, so no escape is skipped, and holds for every
// offset up to `largestOffset`.
class SkipTable {
public:
    SkipTable() = default;
    SkipTable(const ReferenceOrbit& orbit, RealExp largestOffset);

    int levels() const { return static_cast<int>(levels_.size()); }
    // Level j's entry starting at m (m - 1 a multiple of 2^j), or null.
    const SkipStep* at(int level, std::int64_t m) const
    {
        if (level < 1 || level > levels())
            return nullptr;
        const std::vector<SkipStep>& steps = levels_[std::size_t(level - 1)];
        const std::uint64_t index = std::uint64_t(m - 1) >> level;
        return index < steps.size() ? &steps[index] : nullptr;
    }

private:
    std::vector<std::vector<SkipStep>> levels_;
};
