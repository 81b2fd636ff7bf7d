/*
 * Checks a job's pixel buffer size against the server's limit before creating the buffer.
 */
#include "JobBuffer.h"

#include "PixelBuffer.h"

#include <string>

ole::Variant CreateJobBuffer(std::int32_t cols, std::int32_t lines, std::int64_t maxBytes)
{
    const std::int32_t bytes = PixelBufferSize(cols, lines);
    // Compared in 64 bits; a job needing exactly maxBytes is accepted.
    if (bytes > maxBytes)
        throw EJobTooLarge("Job too large: Cols " + std::to_string(cols) + ", Lines " + std::to_string(lines)
                           + " need " + std::to_string(bytes) + " bytes, this server takes at most "
                           + std::to_string(maxBytes));
    return CreatePixelBuffer(cols, lines);
}
