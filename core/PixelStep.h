#pragma once

#include <cstdint>

// (end - start) / pixels, formed in the x87 extended format and rounded to double once:
// the step of one pixel when `pixels` cover start..end, as every rendering of a view
// takes it. Out of line, so a caller's floating-point check after the call sees the
// faults of this division.
double PixelStep(double start, double end, std::int32_t pixels);
