#include "SkipTable.h"

#include <algorithm>
#include <cmath>

namespace {

// The neglected dz^2 stays below this share of 2 Z dz: a double's rounding.
constexpr double Epsilon = 0x1p-53;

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

SkipTable::SkipTable(const ReferenceOrbit& orbit, RealExp largestOffset)
{
    const std::int64_t length = orbit.Length;
    // Level 0: the single step from Z_k, k = 1 .. length - 1.
    std::vector<Linear> below;
    below.reserve(std::size_t(std::max<std::int64_t>(length - 1, 0)));
    for (std::int64_t k = 1; k < length; ++k) {
        const double zr = orbit.Re[std::size_t(k)], zi = orbit.Im[std::size_t(k)];
        const double a = 2 * std::hypot(zr, zi);
        const double next = std::hypot(orbit.Re[std::size_t(k + 1)], orbit.Im[std::size_t(k + 1)]);
        const double inside = a > 0 ? (2 - next - TimesLargest(1.0, largestOffset)) / a : 0.0;
        below.push_back({2 * zr, 2 * zi, 1, 0, std::max(0.0, std::min(Epsilon * a, inside))});
    }
    while (below.size() >= 2) {
        std::vector<Linear> level(below.size() / 2);
        for (std::size_t i = 0; i < level.size(); ++i)
            level[i] = Merge(below[2 * i], below[2 * i + 1], largestOffset);
        std::vector<SkipStep> steps(level.size());
        for (std::size_t i = 0; i < level.size(); ++i)
            steps[i] = {level[i].Ar, level[i].Ai, level[i].Br, level[i].Bi, level[i].Radius,
                        level[i].Radius * level[i].Radius};
        levels_.push_back(std::move(steps));
        below = std::move(level);
    }
}
