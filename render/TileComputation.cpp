#include "TileComputation.h"

#include "EscapeCount.h"
#include "RenderFault.h"
#include "forms/FloatingPoint.h"


TileOutcome ComputeTile(const TileJob& job, std::span<std::uint32_t> colours, const std::atomic<bool>& stop)
{
    const std::int32_t colourStep = ColourStep(job.Limit);
    // Flags left by other code on this thread are not this tile's faults.
    forms::clearFloatingPoint();
    std::size_t i = 0;
    for (std::int32_t r = 0; r < job.Area.Lines; ++r) {
        const double im = job.Im[r];
        for (std::int32_t c = 0; c < job.Area.Cols; ++c) {
            if (stop.load(std::memory_order_relaxed)) [[unlikely]]
                return TileOutcome::Stopped;
            colours[i++] = static_cast<std::uint32_t>(ColourValue(EscapeCount(job.Re[c], im, job.Limit), colourStep));
            try {
                forms::checkFloatingPoint();
            } catch (const forms::EMathError& fault) {
                throw EPixelFault(fault.what(), job.Area.X + c, job.Area.Y + r);
            }
        }
    }
    return TileOutcome::Done;
}
