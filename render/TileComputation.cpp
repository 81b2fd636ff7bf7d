#include "TileComputation.h"

#include "EscapeBatch.h"
#include "EscapeCount.h"
#include "RenderFault.h"
#include "FloatingPoint.h"

namespace {
// About a millisecond of work between two looks at `stop`.
constexpr std::int64_t StopCheckIterations = 1 << 19;
}

TileOutcome ComputeTile(const TileJob& job, std::span<std::uint32_t> colours, const std::atomic<bool>& stop)
{
    const std::int32_t colourStep = ColourStep(job.Limit);
    // Flags left by other code on this thread are not this tile's faults.
    faults::clearFloatingPoint();
    EscapeBatch batch(job.Limit);
    batch.reserve(std::int64_t(job.Area.Lines) * job.Area.Cols);
    for (std::int32_t r = 0; r < job.Area.Lines; ++r)
        for (std::int32_t c = 0; c < job.Area.Cols; ++c)
            batch.push(job.Re[c], job.Im[r]);

    std::int64_t next = 0;
    while (next < batch.pushed()) {
        if (stop.load(std::memory_order_relaxed)) [[unlikely]]
            return TileOutcome::Stopped;
        batch.run(StopCheckIterations);
        // Taken in row order, each point's faults raised and checked as Direct checks
        // them after its pixel. Nothing between two pixels raises a flag (a run leaves
        // the thread's flags as it found them), so after the first pixel of a run's
        // results only a pixel with flags of its own can make the check fail.
        const std::int64_t checkedFrom = next;
        for (; next < batch.ready(); ++next) {
            const EscapeResult result = batch.result(next);
            colours[std::size_t(next)] = static_cast<std::uint32_t>(ColourValue(result.count, colourStep));
            if (result.flags == 0 && next != checkedFrom) [[likely]]
                continue;
            RaisePointFlags(result.flags);
            try {
                faults::checkFloatingPoint();
            } catch (const faults::EMathError& fault) {
                throw EPixelFault(fault.what(), job.Area.X + std::int32_t(next % job.Area.Cols),
                                  job.Area.Y + std::int32_t(next / job.Area.Cols));
            }
        }
        batch.release(next);
    }
    return TileOutcome::Done;
}
