#pragma once

#include "CalcParams.h"

#include <cstdint>
#include <vector>

// The pixel buffer the server's engine gives for the job `before` when it computes one
// pixel at a time and its calculator holds `after` instead from the calls served after
// pixel `changedAfter` (counted from 0 in the order computed) on; -1 or a pixel beyond
// the last: never. The steps, the row length and the end are read where the engine
// reads them; the limit, the origin and the buffer's size are the job's at its start.
std::vector<std::int32_t> OnePixelAtATime(const CalcParams& before, const CalcParams& after,
                                          std::int64_t changedAfter);

// Whether that buffer is `actual`; computing stops at the first difference. `unchanged`
// is the buffer without the change, whose pixels are taken while the change has not
// been served.
bool OnePixelAtATimeGives(const std::vector<std::int32_t>& actual, const CalcParams& before,
                          const CalcParams& after, std::int64_t changedAfter,
                          const std::vector<std::int32_t>& unchanged);
