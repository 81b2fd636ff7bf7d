/*
 * Recomputes a strip's pixel buffer in sequence, with the parameters switched from one set to
 * another after a given pixel. One entry point returns the buffer; the other compares a given
 * buffer with it and stops at the first difference.
 */
#include "OnePixelAtATime.h"

#include "EscapeCount.h"
#include "NextCoordinate.h"
#include "StripOrigin.h"

namespace {

// Computes the buffer into `out`; with `actual`, stops false at its first difference,
// and takes `unchanged`'s pixels while the calculator still holds `before`.
bool Compute(const CalcParams& before, const CalcParams& after, std::int64_t changedAfter,
             std::vector<std::int32_t>& out, const std::vector<std::int32_t>* actual,
             const std::vector<std::int32_t>* unchanged)
{
    // Only Cols, ReStep and ImStep are read from v and so can change midway; origin, Lines and
    // IterMax stay those of before.
    CalcParams v = before;
    bool changed = false;
    out.assign(std::size_t(before.Cols) * std::size_t(before.Lines), 0);
    const double x0 = StripOrigin(before.ReStart, before.ColStart, before.ReStep);
    const std::int32_t scale = ColourStep(before.IterMax);
    double im = before.ImStart;
    std::size_t written = 0;
    std::int64_t pixel = 0;
    for (std::int32_t row = 0; row < before.Lines; ++row) {
        double re = x0;
        // Fixed for the row, so a new width counts from the next one. With 4 x 4 pixels and Cols
        // changed to 2 after pixel 5, 4+4+2+2 = 12 are written and the last 4 stay 0.
        const std::int32_t rowCols = v.Cols;
        for (std::int32_t col = 0; col < rowCols && written < out.size(); ++col, ++written) {
            out[written] = changed || !unchanged ? ColourValue(EscapeCount(re, im, before.IterMax), scale)
                                                 : (*unchanged)[written];
            if (actual && (*actual)[written] != out[written])
                return false;
            re = NextCoordinate(re, v.ReStep);
            // Counts from 0 and comes after the step to the next column, so that pixel is still
            // placed with the old ReStep. A negative changedAfter never matches.
            if (pixel++ == changedAfter) {
                v = after;
                changed = true;
            }
        }
        im = NextCoordinate(im, v.ImStep);
    }
    // The written pixels already agree; this checks the zeros after them.
    return !actual || *actual == out;
}

} // namespace

std::vector<std::int32_t> OnePixelAtATime(const CalcParams& before, const CalcParams& after,
                                          std::int64_t changedAfter)
{
    std::vector<std::int32_t> pixels;
    Compute(before, after, changedAfter, pixels, nullptr, nullptr);
    return pixels;
}

// Both buffers must have before.Cols * before.Lines elements, and unchanged must be the result for
// before alone.
bool OnePixelAtATimeGives(const std::vector<std::int32_t>& actual, const CalcParams& before,
                          const CalcParams& after, std::int64_t changedAfter,
                          const std::vector<std::int32_t>& unchanged)
{
    std::vector<std::int32_t> pixels;
    return actual.size() == unchanged.size()
           && Compute(before, after, changedAfter, pixels, &actual, &unchanged);
}
