#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The view as the window keeps it: the real coordinate of column 0, of the right edge,
// and the imaginary coordinate of row 0 (the top row; it grows downward). Pixels are
// square, so the height follows from the picture's size.
struct PictureRegion {
    double ReStart = -2.267;
    double ReEnd = 1.0;
    double ImStart = -1.125;
};

// The region `width` wide centred on (re, im) for a picture of columns x rows: its
// edges re -/+ width / 2, and row 0 half the picture's height above im. Each value is
// formed in extended precision and rounded once. Throws ERenderFault on a
// floating-point fault.
PictureRegion RegionAroundCenter(double re, double im, double width, std::int32_t columns, std::int32_t rows);

// Every coordinate a rendering of the region visits, as Direct rendering reaches them:
// the step (ReEnd - ReStart) / columns, and from column 0 and row 0 on, each coordinate
// the previous one plus the step. Re has columns + 1 entries and Im rows + 1: the last
// one is the step Direct takes after the last column (and row) and checks as well.
struct PictureCoordinates {
    double Step = 0.0;
    std::vector<double> Re;
    std::vector<double> Im;
};

// Throws ERenderFault naming the step, column or row whose arithmetic faulted.
PictureCoordinates ComputeCoordinates(const PictureRegion& region, std::int32_t columns, std::int32_t rows);

// "RESTART,REEND,IMSTART", each number exactly as the double holds it.
std::string RegionText(const PictureRegion& region);
