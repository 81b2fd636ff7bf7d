#pragma once

#include "CalcParams.h"

#include <cstdint>
#include <vector>

// The home view as one job: 425 x 305 pixels from -2.267 - 1.125i, square pixels of
// (1 - (-2.267)) / 425, at the given limit.
CalcParams HomeViewJob(std::int32_t limit);

// A deep view as one job of the same size: 425 x 305 pixels 1e-12 / 425 apart, centred on
// a boundary point of the seahorse valley (-0.743643887037151 + 0.131825904205330i),
// where nearly every pixel escapes after hundreds to thousands of passes.
CalcParams DeepViewJob(std::int32_t limit);

// Computes `job` in this process as the server's engine does: x0 = ReStart +
// ColStart x ReStep formed in extended precision and rounded once, each further column
// and row one more addition of its step rounded to double, one EscapeCount per pixel.
// Fills `colours` (Cols x Lines, row order) and returns the sum of the counts.
long long ComputeStrip(const CalcParams& job, std::vector<std::int32_t>& colours);

// The same pixels with the batched kernel of this process: every point pushed, one
// run to the end, the results taken in order.
long long ComputeStripBatched(const CalcParams& job, std::vector<std::int32_t>& colours);
