#pragma once

#include <bit>
#include <cstdint>

// value + step, formed in the x87 extended format and rounded to double once: the next
// pixel's coordinate, as every row and column advances (by repeated addition). A plain
// double addition differs when the exact sum's 64-bit rounding lands on a tie of the
// 53-bit one. Out of line, so a caller's floating-point check after the call sees the
// faults of this addition.
double NextCoordinate(double value, double step);

// Whether the addition that gave `next` may have raised a fault a caller checks for:
// an overflow and an invalid operation both leave a result that is not finite, and
// the sum raises no other (no division). Read from the bits: no comparison that could
// raise one itself. A loop whose only other faults come from known places skips its
// check of the status words where this is false.
inline bool CoordinateMayHaveFaulted(double next)
{
    constexpr std::uint64_t exponent = 0x7FF0000000000000;
    return (std::bit_cast<std::uint64_t>(next) & exponent) == exponent;
}
