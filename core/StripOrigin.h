#pragma once

#include <cstdint>

// Real coordinate of a strip's first column: reStart + colStart x reStep, product and
// sum formed in extended precision and rounded to double once. The columns after it
// advance by repeated addition of reStep, so it differs from that sum's result.
inline double StripOrigin(double reStart, std::int32_t colStart, double reStep)
{
    const long double product = static_cast<long double>(colStart) * static_cast<long double>(reStep);
    return static_cast<double>(static_cast<long double>(reStart) + product);
}
