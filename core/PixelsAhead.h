#pragma once

#include "ColumnSteps.h"
#include "EscapeBatch.h"

#include <bit>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>

// How the caller expects its scan to go on after the pixel it asks for: the pixels
// ahead are computed for these values. A wrong guess costs only the work done ahead.
struct ScanGuess {
    double rowStart = 0; // real coordinate of every row's first column
    double reStep = 0;
    double imStep = 0;
    std::int64_t cols = 0; // columns of every row
    std::int64_t rows = 0; // rows of the scan, the first numbered 0
    std::int64_t pixels = std::numeric_limits<std::int64_t>::max(); // left, the asked one included
};

// The escape-time counts of a scan, row by row and pixel by pixel, computed ahead with
// the batched kernel while the caller takes them one at a time. The caller asks for each
// pixel at the coordinates it reached for it, as it would call EscapeCount; a count
// computed ahead is used only when it was computed for that very point, bit for bit, so
// a step or a row length that changes on the way costs only the work done ahead.
// While the asked pixel is not final, `serve` runs between budgets of about `budgetTime`
// of work; once it returns true (something waits for that pixel), the pixel is finished
// alone at the plain loop's speed. Nothing computed ahead shows in the caller's
// floating-point flags.
class PixelsAhead {
public:
    using Serve = std::function<bool()>;
    PixelsAhead(std::int32_t limit, Serve serve, std::chrono::nanoseconds budgetTime);
    PixelsAhead(std::int32_t limit, const KernelVariant& variant, Serve serve, std::chrono::nanoseconds budgetTime);

    // EscapeCount(re, im, limit) for pixel (row, col), raising the faults it raises.
    std::int32_t count(std::int64_t row, std::int64_t col, double re, double im, const ScanGuess& guess)
    {
        if (next_ < batch_.ready() && samePoint(batch_.point(next_), re, im)) [[likely]] {
            const std::int32_t result = take();
            ++quickTakes_;
            if (batch_.pushed() - next_ < window_ / 2 && !scanEnded_) [[unlikely]] {
                pushAhead(guess);
                quickTakes_ = 0;
            }
            return result;
        }
        return countSlowly(row, col, re, im, guess);
    }

    // Whether the caller's periodic service (a message pump's clock, say) is worth
    // asking after the last count: after one that ran the kernel or pushed points, and
    // after every 16th taken straight from the work ahead, which takes nanoseconds each.
    bool worthServing() const { return quickTakes_ % 16 == 0; }

    // The last count raised faults (its point's own, as EscapeCount raises them).
    bool raisedFaults() const { return lastFlags_ != 0; }

    // Points pushed and dropped again since the start: what wrong guesses cost.
    std::int64_t discarded() const { return discarded_; }

private:
    struct Cursor {
        std::int64_t row = 0, col = 0;
        double re = 0, im = 0;
    };

    static bool samePoint(EscapePoint p, double re, double im)
    {
        return std::bit_cast<std::uint64_t>(p.re) == std::bit_cast<std::uint64_t>(re)
               && std::bit_cast<std::uint64_t>(p.im) == std::bit_cast<std::uint64_t>(im);
    }
    // The asked pixel's count, its faults raised. Taken points are let go in groups:
    // one at a time costs more than keeping them a while.
    std::int32_t take()
    {
        const EscapeResult result = batch_.result(next_);
        lastFlags_ = result.flags;
        if (++next_ - batch_.released() >= 64) [[unlikely]]
            batch_.release(next_);
        if (result.flags != 0) [[unlikely]]
            RaisePointFlags(result.flags);
        return result.count;
    }
    std::int32_t countSlowly(std::int64_t row, std::int64_t col, double re, double im, const ScanGuess& guess);
    // Until the pixel asked for is final, computed for this point.
    void waitFor(std::int64_t row, std::int64_t col, double re, double im, const ScanGuess& guess);
    void pushAhead(const ScanGuess& guess);
    void calibrate(std::int64_t& budget, std::int64_t spent, std::chrono::steady_clock::duration took) const;

    EscapeBatch batch_;
    Serve serve_;
    std::chrono::nanoseconds budgetTime_;
    std::int64_t next_ = 0;  // the pixel asked for next
    Cursor cursor_;          // the last point pushed
    ColumnSteps columns_;    // the row's real coordinates: rows repeat the first one's sums
    bool scanEnded_ = true;  // the guess has no point after the cursor
    std::int64_t window_;    // points pushed ahead of next_, at most
    std::int64_t budget_;    // iterations of a run
    std::int64_t aloneBudget_; // iterations of a pixel run alone
    std::int64_t discarded_ = 0;
    int lastFlags_ = 0;
    std::uint32_t quickTakes_ = 0; // counts taken straight from the work ahead since the last other one
};
