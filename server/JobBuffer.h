#pragma once

#include "Variant.h"

#include <cstdint>
#include <stdexcept>

class EJobTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What one job's pixel buffer may take unless the server is told otherwise.
constexpr std::int64_t DefaultMaxJobBytes = std::int64_t{1} << 30;

// The zero-filled pixel buffer of a cols x lines job. The pixel buffer's own size
// errors for negative sizes and sizes beyond 32 bits; EJobTooLarge "Job too large:
// Cols C, Lines L need N bytes, this server takes at most M" above maxBytes.
ole::Variant CreateJobBuffer(std::int32_t cols, std::int32_t lines, std::int64_t maxBytes);
