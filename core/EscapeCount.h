#pragma once

#include "FloatingPoint.h"

#include <cstdint>

// Escape-time count of z <- z^2 + c started at z = 0: the pass in which |z|^2 first
// exceeds 4, or `limit` when it never does within `limit` passes. One pass is always
// made, so the result is at least 1 for any limit.
std::int32_t EscapeCount(double re, double im, std::int32_t limit);

// 16777216 div limit: the colour step of one count. A limit of 0 throws
// faults::EDivByZero.
inline std::int32_t ColourStep(std::int32_t limit) { return faults::intDiv(16777216, limit); }

// Colour value of a count as a COLORREF 0x00BBGGRR, low 32 bits kept.
constexpr std::int32_t ColourValue(std::int32_t count, std::int32_t step)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(count) * static_cast<std::uint32_t>(step));
}
