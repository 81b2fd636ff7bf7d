#pragma once

#include "Frame.h"
#include "Variant.h"

#include <cstdint>
#include <stdexcept>

class EJobTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What one job's pixel buffer may take unless the server is told less: what one reply
// carries, since a larger result could never be read.
constexpr std::int64_t DefaultMaxJobBytes = rpc::MaxReplyArrayBytes;

// EJobTooLarge "Job too large: Cols C, Lines L need N bytes, this server takes at most
// M (the reason)" when a job of cols x lines pixels (both above 0) needs more than
// maxBytes; nothing for other sizes, which the engine judges.
void CheckJobSize(std::int32_t cols, std::int32_t lines, std::int64_t maxBytes);

// The zero-filled pixel buffer of a cols x lines job. The pixel buffer's own size
// errors for negative sizes and sizes beyond 32 bits; CheckJobSize's above maxBytes.
ole::Variant CreateJobBuffer(std::int32_t cols, std::int32_t lines, std::int64_t maxBytes);
