#include "SkipTable.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

// The neglected dz^2 stays below this share of 2 Z dz: a double's rounding.
constexpr double Epsilon = 0x1p-53;
// The entries the levels that start at every m may take (48 bytes each): all of them
// for orbits up to some 2^15 points, none for the longest.
constexpr std::int64_t BudgetEntries = std::int64_t{1} << 21;

struct Linear {
    double Ar, Ai, Br, Bi, Radius;
};

// |b| * largest, formed without underflowing before the exponent is applied.
double TimesLargest(double b, RealExp largest)
{
    if (largest.Mantissa == 0.0)
        return 0.0;
    const double exp = std::clamp<double>(double(largest.Exp), -1200, 1200);
    return std::ldexp(b * largest.Mantissa, static_cast<int>(exp));
}

// x then y: A = Ay Ax, B = Ay Bx + By, and the radius within which both hold.
Linear Merge(const Linear& x, const Linear& y, RealExp largest)
{
    Linear out;
    out.Ar = y.Ar * x.Ar - y.Ai * x.Ai;
    out.Ai = y.Ar * x.Ai + y.Ai * x.Ar;
    out.Br = y.Ar * x.Br - y.Ai * x.Bi + y.Br;
    out.Bi = y.Ar * x.Bi + y.Ai * x.Br + y.Bi;
    const double ax = std::hypot(x.Ar, x.Ai);
    const double reach = y.Radius - TimesLargest(std::hypot(x.Br, x.Bi), largest);
    out.Radius = std::min(x.Radius, ax > 0 ? std::max(0.0, reach / ax) : x.Radius);
    if (!std::isfinite(out.Ar) || !std::isfinite(out.Ai) || !std::isfinite(out.Br) || !std::isfinite(out.Bi)
        || !std::isfinite(out.Radius))
        out = {0, 0, 0, 0, 0};
    return out;
}

} // namespace

SkipTable::SkipTable(const ReferenceOrbit& orbit, RealExp largestOffset, bool skips)
{
    const std::int64_t length = std::max<std::int64_t>(orbit.Length, 1);
    while (skips && (std::int64_t{2} << levels_) <= length - 1)
        ++levels_;
    anyStart_ = static_cast<int>(std::clamp<std::int64_t>(BudgetEntries / length - 2, 0, levels_));
    stride_ = (anyStart_ + 3) / 4 * 4;

    // Level 0: the single step from Z_m, m = 1 .. length - 1 (index m).
    std::vector<Linear> current(std::size_t(length), Linear{0, 0, 0, 0, 0});
    for (std::int64_t k = 1; k < length; ++k) {
        const double zr = orbit.Re[std::size_t(k)], zi = orbit.Im[std::size_t(k)];
        const double a = 2 * std::hypot(zr, zi);
        const double next = std::hypot(orbit.Re[std::size_t(k + 1)], orbit.Im[std::size_t(k + 1)]);
        const double inside = a > 0 ? (2 - next - TimesLargest(1.0, largestOffset)) / a : 0.0;
        current[std::size_t(k)] = {2 * zr, 2 * zi, 1, 0, std::max(0.0, std::min(Epsilon * a, inside))};
    }
    anySteps_.assign(std::size_t(length) * std::size_t(anyStart_ + 1), SkipStep{});
    for (std::int64_t m = 0; m < length; ++m)
        anySteps_[std::size_t(m) * std::size_t(anyStart_ + 1)] = {2 * orbit.Re[std::size_t(m)],
                                                                  2 * orbit.Im[std::size_t(m)], 1, 0};
    anyRadius_.assign(std::size_t(length) * std::size_t(stride_), 0.0);
    anyRadius2_.assign(std::size_t(length) * std::size_t(stride_), 0.0);
    for (int level = 1; level <= anyStart_; ++level) {
        const std::int64_t half = std::int64_t{1} << (level - 1);
        // In place: the step from m only reads starts m and above.
        for (std::int64_t m = 1; m + 2 * half <= length; ++m) {
            const Linear merged = Merge(current[std::size_t(m)], current[std::size_t(m + half)], largestOffset);
            current[std::size_t(m)] = merged;
            anySteps_[std::size_t(m) * std::size_t(anyStart_ + 1) + std::size_t(level)] = {merged.Ar, merged.Ai,
                                                                                          merged.Br, merged.Bi};
            anyRadius_[std::size_t(m) * std::size_t(stride_) + std::size_t(level - 1)] = merged.Radius;
            anyRadius2_[std::size_t(m) * std::size_t(stride_) + std::size_t(level - 1)] = merged.Radius * merged.Radius;
        }
    }
    // Above: level j from m = 1 + i 2^(j - anyStart_), two steps of level j - 1.
    std::vector<Linear> below;
    for (int level = anyStart_ + 1; level <= levels_; ++level) {
        const std::int64_t half = std::int64_t{1} << (level - 1);
        const int shift = level - anyStart_;
        const auto lower = [&](std::int64_t m) {
            return level - 1 == anyStart_ ? current[std::size_t(m)] : below[std::size_t((m - 1) >> (shift - 1))];
        };
        std::vector<Linear> merged;
        std::vector<Upper> steps;
        for (std::int64_t m = 1; m + 2 * half <= length; m += std::int64_t{1} << shift) {
            const Linear& l = merged.emplace_back(Merge(lower(m), lower(m + half), largestOffset));
            Upper& step = steps.emplace_back();
            step.Ar = l.Ar;
            step.Ai = l.Ai;
            step.Br = l.Br;
            step.Bi = l.Bi;
            step.Radius = l.Radius;
            step.Radius2 = l.Radius * l.Radius;
        }
        upperSteps_.push_back(std::move(steps));
        below = std::move(merged);
    }
    const double end = std::bit_cast<double>(~std::uint64_t{0});
    points_.resize(std::size_t(orbit.Length) + 1);
    for (std::int64_t m = 0; m <= orbit.Length; ++m) {
        const double first = m == orbit.Length ? 0.0
                           : stride_ > 0       ? anyRadius2_[std::size_t(m) * std::size_t(stride_)]
                           : levels_ > 0       ? HUGE_VAL
                                               : 0.0;
        points_[std::size_t(m)] = {orbit.Re[std::size_t(m)], orbit.Im[std::size_t(m)], first, m == orbit.Length ? end : 0.0};
    }
}
