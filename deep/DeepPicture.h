#pragma once

#include "DeepView.h"
#include "ReferenceOrbit.h"
#include "SkipTable.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

// Everything the pixels of one view share, computed once and read by every thread:
// the reference orbit, the pixels' offsets from it and the tables that skip
// iterations. The reference is the view's centre unless its orbit escapes before the
// limit: then, a few times over, the pixel of a coarse lattice of the picture that
// outlives it (a pixel that outlives its reference goes on from a rebase at the
// reference's end with its orbit at full size, where doubles lose what the offset
// kept). All of it is the whole picture's, so a band computed alone gives the same
// counts as the whole.
struct DeepPicture {
    DeepView View;
    std::int32_t Limit = 0;
    // Offsets below a double's range: pixels start with the wide form.
    bool Wide = false;
    ReferenceOrbit Orbit;
    std::int32_t ReferenceColumn = -1, ReferenceRow = -1; // -1: the centre
    PixelOffsets Offsets;
    SkipTable Table;
    double TableSeconds = 0.0;
};

// The view's shared part, the search for a longer-living reference on `threads`
// threads; null when `stop` said so (asked about every 50 ms). `tables` false leaves
// the table empty (every iteration computed).
std::shared_ptr<const DeepPicture> PrepareDeepPicture(const DeepView& view, std::int32_t limit,
                                                      const std::function<bool()>& stop, bool tables = true,
                                                      int threads = 1);

// What the pixels have cost so far, summed over the threads.
struct DeepCounters {
    std::atomic<std::int64_t> Pixels = 0;
    std::atomic<std::int64_t> Iterations = 0; // the sum of the counts
    std::atomic<std::int64_t> Skipped = 0;    // of those, the ones the tables stepped over
};

// One pixel's count: the first n with |z_n|^2 > 4, or the limit; -1 when `stop` was
// set while it ran. `skipped` gets the iterations the tables stepped over.
std::int32_t DeepPixelCount(const DeepPicture& picture, std::int32_t column, std::int32_t row,
                            const std::atomic<bool>& stop, std::int64_t& skipped);

// The loops that compute a row's counts, the same counts from each: "avx2" (pixels in
// a vector's lanes) where the processor runs it, "plain" (four pixels interleaved)
// anywhere.
struct DeepKernel {
    const char* name;
    bool (*runnable)();
    bool (*row)(const DeepPicture& picture, std::int32_t row, std::int32_t* counts, const std::atomic<bool>& stop,
                std::int64_t& skipped);
};
std::span<const DeepKernel> DeepKernels();
// The loop of this process, chosen once with the escape-time kernel (FERNOL_KERNEL
// included, so it throws as ActiveKernel does): avx512 and avx2 take the avx2 loop,
// x87 and plain the plain one.
const DeepKernel& ActiveDeepKernel();

// The counts of rows first .. first + counts.size() / Columns - 1, row after row, on
// `threads` threads of their own. The calling thread waits, calling `report` about
// every `period` (and once at the end); a report that returns false stops the work.
// True when every count was computed.
bool ComputeDeepCounts(const DeepPicture& picture, std::int32_t firstRow, std::span<std::int32_t> counts,
                       int threads, DeepCounters& counters, const std::function<bool()>& report,
                       std::chrono::milliseconds period = std::chrono::milliseconds(100),
                       const DeepKernel& kernel = ActiveDeepKernel());
