/*
 * Caps a job's pixel buffer, counted at 4 bytes a pixel, and creates it; StartCalc makes the same
 * check before queueing.
 */
#include "JobBuffer.h"

#include "PixelBuffer.h"

#include <string>

void CheckJobSize(std::int32_t cols, std::int32_t lines, std::int64_t maxBytes)
{
    if (cols <= 0 || lines <= 0)
        return;
    const std::int64_t bytes = std::int64_t{4} * cols * lines;
    if (bytes <= maxBytes)
        return;
    throw EJobTooLarge("Job too large: Cols " + std::to_string(cols) + ", Lines " + std::to_string(lines) + " need "
                       + std::to_string(bytes) + " bytes, this server takes at most " + std::to_string(maxBytes)
                       + (maxBytes >= DefaultMaxJobBytes ? " (the most one reply carries)" : " (--max-job-mb)"));
}

ole::Variant CreateJobBuffer(std::int32_t cols, std::int32_t lines, std::int64_t maxBytes)
{
    // Called for its errors alone: a negative size must fail here, because CheckJobSize lets sizes
    // of 0 or less pass.
    PixelBufferSize(cols, lines);
    CheckJobSize(cols, lines, maxBytes);
    return CreatePixelBuffer(cols, lines);
}
