#include "KernelPoints.h"

#include "EscapeCount.h"
#include "InteriorTrap.h"
#include "NextCoordinate.h"
#include "PlainPass.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using Exact = __float128;
using Extended = long double;

double Uniform(std::mt19937_64& random, double lo, double hi)
{
    return std::uniform_real_distribution<double>(lo, hi)(random);
}

// Whether the exact value lies exactly halfway between two 64-bit neighbours, i.e.
// the x87 rounding of it was a tie.
bool TieOf64(Exact exact, Extended rounded)
{
    if (rounded == 0 || exact == Exact(rounded))
        return false;
    int e;
    std::frexp(rounded, &e);
    const Exact half = Exact(std::ldexp(Extended(1), e - 65));
    const Exact d = exact - Exact(rounded);
    return d == half || d == -half;
}

// Whether rounding `exact` to 64 bits and then to 53 matters: another result than
// one rounding, or a tie of the first. `exact` must hold the value exactly.
bool DoubleRoundingMatters(Exact exact)
{
    const Extended r64 = Extended(exact);
    return double(r64) != double(exact) || TieOf64(exact, r64);
}

// Whether the double rounding of x * x can matter: only near the midpoint between two
// doubles, or when x has so few bits that x * x has at most 65 (a 64-bit tie).
bool SquareMayMatter(double x)
{
    const double h = x * x;
    const double l = std::fma(x, x, -h);
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return std::fabs(l) >= 0.49 * (std::nextafter(std::fabs(h), INFINITY) - std::fabs(h)) || (bits & 0xFFFFF) == 0;
}

// Binary exponents of a and b no more than `spread` apart: their sum fits a quad.
bool Near(double a, double b, int spread)
{
    if (a == 0 || b == 0)
        return true;
    return std::abs(std::ilogb(a) - std::ilogb(b)) <= spread;
}

// Whether this pass from (x, y, xx, yy) meets the rounding.
bool Meets(Rounding rounding, double x, double y, double xx, double yy, double re, double im)
{
    switch (rounding) {
    case Rounding::Square:
        return (SquareMayMatter(x) && DoubleRoundingMatters(Exact(x) * Exact(x)))
               || (SquareMayMatter(y) && DoubleRoundingMatters(Exact(y) * Exact(y)));
    case Rounding::ProductSum: {
        const Exact product = Exact(2) * Exact(x) * Exact(y);
        const Extended p64 = Extended(2) * x * y;
        if (TieOf64(product, p64))
            return true;
        // The exact sum of the rounded product and Im, and its roundings.
        if (!Near(double(p64), im, 45))
            return false;
        const Exact sum = Exact(p64) + Exact(im);
        return DoubleRoundingMatters(sum) || double(p64 + im) != std::fma(2 * x, y, im);
    }
    case Rounding::DifferenceSum: {
        if (!Near(xx, yy, 45))
            return false;
        const Exact difference = Exact(xx) - Exact(yy);
        const Extended d64 = Extended(xx) - yy;
        if (TieOf64(difference, d64))
            return true;
        if (!Near(double(d64), re, 45))
            return false;
        return DoubleRoundingMatters(Exact(d64) + Exact(re));
    }
    case Rounding::EscapeSum: {
        double nx = x, ny = y, nxx = xx, nyy = yy;
        PlainPass(nx, ny, nxx, nyy, re, im);
        if (!Near(nxx, nyy, 100))
            return nxx > 3.9 && nxx < 4.1;
        const Exact sum = Exact(nxx) + Exact(nyy);
        // The extended sum decides otherwise than the exact one, or near it.
        return (sum > 4) != (Extended(nxx) + nyy > 4) || (sum > Exact(3.999999) && sum < Exact(4.000001));
    }
    }
    return false;
}

} // namespace

double KernelTestShare()
{
#ifdef FERNOL_KERNEL_TEST_SHARE
    return FERNOL_KERNEL_TEST_SHARE;
#else
    return 1.0;
#endif
}

double ShortDyadic(std::mt19937_64& random, int lo, int hi)
{
    const int bits = 1 + int(random() % 53);
    const std::uint64_t mantissa = (random() & ((std::uint64_t(1) << bits) - 1)) | (std::uint64_t(1) << (bits - 1));
    const int exponent = lo + int(random() % std::uint64_t(hi - lo + 1));
    const double value = std::ldexp(double(mantissa), exponent - bits);
    return random() & 1 ? -value : value;
}

PointSet BoundaryPoints(std::mt19937_64& random, std::int64_t iterations, std::int32_t limit)
{
    PointSet set{"near the boundary, long orbits", limit, {}};
    std::int64_t sum = 0;
    while (sum < iterations) {
        const Point p{Uniform(random, -2.0, 0.5), Uniform(random, -1.2, 1.2)};
        const std::int32_t count = EscapeCount(p.re, p.im, limit);
        if (count >= limit / 20) {
            set.points.push_back(p);
            sum += count;
        }
    }
    return set;
}

PointSet RepeatedPoints(std::mt19937_64& random, int distinct, int copies, std::int32_t limit)
{
    PointSet set{"escaping, each many times in a row", limit, {}};
    while (set.points.size() < std::size_t(distinct) * std::size_t(copies)) {
        const Point p{Uniform(random, -2.0, 0.5), Uniform(random, -1.2, 1.2)};
        const std::int32_t count = EscapeCount(p.re, p.im, limit);
        if (count < limit)
            set.points.insert(set.points.end(), std::size_t(copies), p);
    }
    return set;
}

PointSet GridPoints(std::string name, double centreRe, double centreIm, double span, int width, int height,
                    std::int32_t limit)
{
    PointSet set{std::move(name), limit, {}};
    const double step = span / width;
    double im = centreIm - step * (height / 2);
    for (int row = 0; row < height; ++row, im = NextCoordinate(im, step)) {
        double re = centreRe - step * (width / 2);
        for (int col = 0; col < width; ++col, re = NextCoordinate(re, step))
            set.points.push_back({re, im});
    }
    return set;
}

PointSet TiePoints(std::mt19937_64& random, Rounding rounding, int count, std::int32_t limit)
{
    static const char* const names[] = {"ties of the squares", "ties of 2xy + Im", "ties of xx - yy + Re",
                                        "ties of the escape sum"};
    PointSet set{names[int(rounding)], limit, {}};
    while (int(set.points.size()) < count) {
        // Short dyadic points land on ties in their first passes, random ones near
        // the boundary later in long orbits.
        const bool dyadic = random() & 1;
        Point c = dyadic ? Point{ShortDyadic(random, -6, 1), ShortDyadic(random, -6, 1)}
                         : Point{Uniform(random, -2.0, 0.5), Uniform(random, -1.2, 1.2)};
        if (rounding == Rounding::EscapeSum && dyadic) // |z|^2 near 4 from the start
            c = {std::copysign(2.0, c.re) + ShortDyadic(random, -60, -20), ShortDyadic(random, -40, -20)};
        double x = 0, y = 0, xx = 0, yy = 0;
        for (std::int32_t pass = 0; pass < std::min(limit, 300); ++pass) {
            if (Meets(rounding, x, y, xx, yy, c.re, c.im)) {
                set.points.push_back(c);
                break;
            }
            if (PlainPass(x, y, xx, yy, c.re, c.im))
                break;
        }
    }
    return set;
}

PointSet FallbackPoints(std::mt19937_64& random, int count, std::int32_t limit)
{
    PointSet set{"through tiny values, parts far apart", limit, {}};
    while (int(set.points.size()) < count / 2) {
        // The second pass gives x = -R(Im^2); its square lies among the subnormals.
        const double im = std::ldexp(Uniform(random, 1, 2), -262 + int(random() % 6));
        const double x = -double(Extended(im) * im);
        if (double(Extended(x) * x) != x * x)
            set.points.push_back({0, random() & 1 ? im : -im});
    }
    while (int(set.points.size()) < count) {
        const double tiny = std::ldexp(Uniform(random, 1, 2), -60 - int(random() % 300));
        const double part = Uniform(random, -0.6, 0.6);
        set.points.push_back(random() & 1 ? Point{tiny, part} : Point{part - 0.5, tiny});
    }
    return set;
}

PointSet SpecialPoints(std::int32_t limit)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double snan = std::numeric_limits<double>::signaling_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double subnormal = std::numeric_limits<double>::denorm_min();
    PointSet set{"NaN, infinite, huge, subnormal and tiny", limit, {}};
    const Point specials[] = {
        {nan, 0}, {0, nan}, {snan, 0.5}, {-0.3, snan}, {inf, 0}, {-inf, 0}, {0, inf}, {inf, inf}, {inf, nan},
        {-inf, -inf}, {1e200, 0}, {0, -1e200}, {1e300, 1e300}, {1.4e154, 1.4e154}, {1e154, 0}, {3e153, 0},
        {-1.5e154, 0}, {0x1p101, 0}, {0, 0x1p100}, {subnormal, 0}, {0, -subnormal}, {subnormal, subnormal},
        {1e-300, 0.5}, {-0.25, 1e-310}, {0x1p-401, -0.1}, {0x1p-400, 0}, {-0.0, -0.0}, {-0.0, 0.0},
        // Orbits that reach tiny values from ordinary-sized points: x = -Im^2.
        {0, 0x1p-300}, {0, 0x1p-210}, {0, 0x1p-260}, {0x1p-300, 0x1p-300},
        // |z|^2 at exactly 4, and the extended escape sum against the exact one.
        {-2, 0}, {2, 0}, {2, 0x1p-31}, {2, std::nextafter(0x1p-31, 1.0)}, {-2, 0x1p-31}, {2, 0x1p-40},
        {0, 2}, {0, -2}, {-2, std::nextafter(0.0, 1.0)}};
    for (const Point& special : specials) {
        set.points.push_back(special);
        set.points.push_back({-0.7436, 0.1318});
        set.points.push_back({0.2501, 0.0001});
    }
    return set;
}

namespace {

// The two components, each as a map from polar coordinates (rho = 1 on the edge) to c.
enum class Component { Cardioid, PeriodTwo };

// A direction theta, its sines and cosines taken once.
struct Ray {
    Component component;
    Extended theta, cos1, sin1, cos2, sin2;
};

Ray AnyRay(std::mt19937_64& random)
{
    const Component component = random() % 3 == 0 ? Component::PeriodTwo : Component::Cardioid;
    const Extended theta = Uniform(random, -M_PI, M_PI);
    return {component, theta, std::cos(theta), std::sin(theta), std::cos(2 * theta), std::sin(2 * theta)};
}

Point OnComponent(const Ray& ray, Extended rho)
{
    if (ray.component == Component::Cardioid) {
        // c = mu / 2 - mu^2 / 4, mu = rho e^(i theta), the fixed point's multiplier.
        return {double(rho * ray.cos1 / 2 - rho * rho * ray.cos2 / 4), double(rho * ray.sin1 / 2 - rho * rho * ray.sin2 / 4)};
    }
    return {double(-1 + rho * ray.cos1 / 4), double(rho * ray.sin1 / 4)};
}

// How far c moves per unit of rho at the edge (|dc/drho|, 0 at the cusp).
Extended EdgeSpeed(const Ray& ray)
{
    return ray.component == Component::Cardioid ? std::max(std::fabs(std::sin(ray.theta / 2)), Extended(1e-3)) : 0.25L;
}

// The rho on the ray where the interior discs stop holding c (found by bisection).
Extended MarginRho(const Ray& ray)
{
    Extended lo = 0, hi = 1;
    for (int i = 0; i < 60; ++i) {
        const Extended mid = (lo + hi) / 2;
        const Point c = OnComponent(ray, mid);
        (kernel::FindTraps(c.re, c.im).holdsC ? lo : hi) = mid;
    }
    return lo;
}

// 10^-power times a random factor in [1, 10).
Extended Distance(std::mt19937_64& random, int power)
{
    Extended scale = 1;
    for (int i = 0; i < power; ++i)
        scale /= 10;
    return scale * Extended(Uniform(random, 1, 10));
}

} // namespace

PointSet EdgePoints(std::mt19937_64& random, int count, std::int32_t limit, int farthest, int nearest, bool inside,
                    bool outside)
{
    PointSet set{"next to the edges, 1e-" + std::to_string(farthest) + " to 1e-" + std::to_string(nearest), limit, {}};
    set.points.reserve(std::size_t(count));
    while (int(set.points.size()) < count) {
        const Ray ray = AnyRay(random);
        // A few points on the ray.
        for (int i = 0; i < 8 && int(set.points.size()) < count; ++i) {
            const Extended distance = Distance(random, farthest + int(random() % std::uint64_t(nearest - farthest + 1)));
            const bool in = inside && (!outside || (random() & 1));
            set.points.push_back(OnComponent(ray, 1 + (in ? -distance : distance) / EdgeSpeed(ray)));
        }
    }
    return set;
}

PointSet MarginPoints(std::mt19937_64& random, int count, std::int32_t limit, bool held, bool unheld)
{
    PointSet set{std::string("next to the edge of the proved region") + (held ? ", held" : "") + (unheld ? ", not held" : ""),
                 limit, {}};
    while (int(set.points.size()) < count) {
        const Ray ray = AnyRay(random);
        const Extended margin = MarginRho(ray);
        for (int i = 0; i < 32 && int(set.points.size()) < count; ++i) {
            const Extended distance = Distance(random, 3 + int(random() % 13));
            const Point c = OnComponent(ray, margin + (random() & 1 ? distance : -distance));
            const bool holds = kernel::FindTraps(c.re, c.im).holdsC;
            if ((holds && held) || (!holds && unheld))
                set.points.push_back(c);
        }
    }
    return set;
}
