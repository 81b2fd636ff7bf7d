#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Points that matter for the batched kernels, with the limit to count them at.
struct Point {
    double re, im;
};
struct PointSet {
    std::string name;
    std::int32_t limit;
    std::vector<Point> points;
    // The reference values come from the plain loop that counts the limit once a state
    // comes back bit for bit, for limits too high to run it out on every point.
    bool watchCycles = false;
};

// How much work the tests give each kernel: 1 in the normal build, less in the slow
// sanitizer builds (FERNOL_KERNEL_TEST_SHARE, set by CMake for them).
double KernelTestShare();

// Near the set's boundary: random points of the home view whose orbits run long,
// until their counts add up to about `iterations`.
PointSet BoundaryPoints(std::mt19937_64& random, std::int64_t iterations, std::int32_t limit);

// A width x height grid of square pixels `width x step` wide around a centre, with
// coordinates advanced by repeated addition.
PointSet GridPoints(std::string name, double centreRe, double centreIm, double span, int width, int height,
                    std::int32_t limit);

// The roundings of one pass that the double rounding through 64 bits decides.
enum class Rounding { Square, ProductSum, DifferenceSum, EscapeSum };
// Points whose orbit, within the limit, meets `count` passes where that rounding
// gives another result than one rounding of the exact value would (or lands exactly on
// a tie of the 64-bit rounding, or decides the escape against the exact sum).
PointSet TiePoints(std::mt19937_64& random, Rounding rounding, int count, std::int32_t limit);

// NaNs, infinities, huge values whose squares overflow, subnormal and tiny parts,
// orbits that reach tiny values, |z|^2 at exactly 4: mixed with ordinary points so
// they share lanes.
PointSet SpecialPoints(std::int32_t limit);

// Points that escape, early or late, each pushed many times in a row: a lane that takes a point
// again must not take the orbit it had before for a cycle.
PointSet RepeatedPoints(std::mt19937_64& random, int distinct, int copies, std::int32_t limit);

// Points of the vector range whose passes need the x87 unit: orbits through values
// whose squares double-round in the subnormal range (x = -Im^2), and parts far apart
// in size, whose sums the vectors cannot hold exactly.
PointSet FallbackPoints(std::mt19937_64& random, int count, std::int32_t limit);

// Points next to the edges of the main cardioid and of the period-2 disc, inside and
// outside, 10^-3 to 10^-15 from them, and next to the edge of the region where the
// interior discs hold c itself (where the kernel stops making passes at once), on both
// sides: `count` in all, in random directions. `farthest` and `nearest` bound the
// distances as powers of ten (3 and 15 for all of them); `inside` and `outside` say
// which sides of the edges are wanted.
PointSet EdgePoints(std::mt19937_64& random, int count, std::int32_t limit, int farthest = 3, int nearest = 15,
                    bool inside = true, bool outside = true);

// Points whose c the interior discs hold, and points next to that region just outside it.
PointSet MarginPoints(std::mt19937_64& random, int count, std::int32_t limit, bool held, bool unheld);

// Random doubles of few significant bits, signs at random, magnitude 2^lo .. 2^hi:
// their products and sums land on ties far more often than random doubles do.
double ShortDyadic(std::mt19937_64& random, int lo, int hi);
