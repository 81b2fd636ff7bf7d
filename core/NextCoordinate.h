#pragma once

// value + step, formed in the x87 extended format and rounded to double once: the next
// pixel's coordinate, as every row and column advances (by repeated addition). A plain
// double addition differs when the exact sum's 64-bit rounding lands on a tie of the
// 53-bit one. Out of line, so a caller's floating-point check after the call sees the
// faults of this addition.
double NextCoordinate(double value, double step);
