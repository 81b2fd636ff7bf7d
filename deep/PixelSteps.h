#pragma once

#include "DeepPicture.h"

#include <atomic>
#include <cstdint>

// The pieces of one pixel's iteration that every variant of the row loop shares.

// Loop passes between two looks at `stop`: about a millisecond of work.
constexpr std::int64_t StopCheckPasses = std::int64_t{1} << 19;
// Near the circle |z| = 2 the double sum Z + dz may have lost dz: there the escape is
// decided from |Z_m|^2 - 4 (exact to a double) + 2 Z.dz + |dz|^2.
constexpr double NearCircle = 4 - 0x1p-20;
// A wide picture's offsets below this take the wide form again: dz^2 and dc then stay
// in the doubles' range or too small beside dz to matter.
constexpr double WideBelow = 0x1p-920;

// One pixel in flight: z_n = Z_m + dz, dz as doubles or, while `wide`, with its own
// exponent.
struct PixelState {
    std::int64_t m = 0, n = 0;
    double dzr = 0.0, dzi = 0.0, dcr = 0.0, dci = 0.0;
    bool wide = false;
    ComplexExp wdz, dc;
    std::int64_t skipped = 0;
};

PixelState StartPixel(const DeepPicture& picture, std::int32_t column, std::int32_t row);

// Iterations of a wide offset until it fits doubles: the count when the pixel escaped
// or reached the limit, -1 when it fits doubles (below the limit), -2 when `stop` was set.
std::int32_t WideSteps(const DeepPicture& picture, PixelState& p, const std::atomic<bool>& stop);

// Whether z = Z_m + dz, within NearCircle's reach of the circle, is outside it.
bool EscapesNear(const ReferenceOrbit& orbit, std::int64_t m, double dzr, double dzi);

// The row's next pixel into `p` (its column in `column`), wide starts first iterated
// alone until they fit doubles; the pixels that end meanwhile get their counts. 1 when
// `p` holds a pixel in doubles, 0 when the row has none left, -1 when `stop` was set.
int StartNextPixel(const DeepPicture& picture, std::int32_t row, std::int32_t& next, PixelState& p, std::int32_t& column,
                   std::int32_t* counts, std::int64_t& skipped, const std::atomic<bool>& stop);

// The counts of one row's pixels with AVX2 lanes; the same counts as the plain loop.
// False when `stop` was set.
bool ComputeDeepRowAvx2(const DeepPicture& picture, std::int32_t row, std::int32_t* counts,
                        const std::atomic<bool>& stop, std::int64_t& skipped);
