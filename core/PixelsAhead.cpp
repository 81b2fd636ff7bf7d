#include "PixelsAhead.h"

#include "KernelChoice.h"
#include "NextCoordinate.h"

#include <algorithm>
#include <cfenv>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

// The thread's floating-point flags as they were, again when it goes: work done ahead
// (and its bookkeeping) raises none that the caller could see.
class FlagsKept {
public:
    FlagsKept() { std::fegetexceptflag(&saved_, FE_ALL_EXCEPT); }
    ~FlagsKept() { std::fesetexceptflag(&saved_, FE_ALL_EXCEPT); }
    FlagsKept(const FlagsKept&) = delete;
    FlagsKept& operator=(const FlagsKept&) = delete;

private:
    std::fexcept_t saved_;
};

// Enough points ahead to keep every lane fed from the queue; more when the lanes run
// dry around a slow pixel, up to what a changed step may throw away.
constexpr std::int64_t FirstWindow = 4096;
constexpr std::int64_t MaxWindow = 65536;
// After a wrong guess: a caller whose values keep changing pays for little work ahead.
constexpr std::int64_t MinWindow = 64;
constexpr std::int64_t MinBudget = 256;
constexpr std::int64_t MaxBudget = std::int64_t(1) << 30;

} // namespace

PixelsAhead::PixelsAhead(std::int32_t limit, Serve serve, std::chrono::nanoseconds budgetTime)
    : PixelsAhead(limit, ActiveKernel(), std::move(serve), budgetTime)
{
}

PixelsAhead::PixelsAhead(std::int32_t limit, const KernelVariant& variant, Serve serve,
                         std::chrono::nanoseconds budgetTime)
    : batch_(limit, variant)
    , serve_(std::move(serve))
    , budgetTime_(std::max(budgetTime, std::chrono::nanoseconds(1000)))
    , window_(FirstWindow)
    // First guesses: some 0.3 ns per lane's pass, 15 ns per pass alone; measured from
    // the first runs on.
    , budget_(std::clamp<std::int64_t>(budgetTime_.count() * 3, MinBudget, MaxBudget))
    , aloneBudget_(std::clamp<std::int64_t>(budgetTime_.count() / 15, MinBudget, MaxBudget))
{
}

std::int32_t PixelsAhead::countSlowly(std::int64_t row, std::int64_t col, double re, double im,
                                      const ScanGuess& guess)
{
    {
        const FlagsKept flags;
        waitFor(row, col, re, im, guess);
    }
    quickTakes_ = 0;
    return take();
}

void PixelsAhead::waitFor(std::int64_t row, std::int64_t col, double re, double im, const ScanGuess& guess)
{
    if (next_ >= batch_.pushed() || !samePoint(batch_.point(next_), re, im)) {
        discarded_ += batch_.pushed() - next_;
        if (batch_.pushed() > next_)
            window_ = std::max(MinWindow, window_ / 8);
        batch_.discardFrom(next_);
        batch_.push(re, im);
        cursor_ = {row, col, re, im};
        scanEnded_ = false;
    }
    pushAhead(guess);
    bool urgent = false;
    while (batch_.ready() <= next_) {
        // Lanes that ran dry would leave the slow pixel's lane alone in its vector.
        if (!urgent && batch_.started() == batch_.pushed() && !scanEnded_ && window_ < MaxWindow) {
            window_ *= 2;
            pushAhead(guess);
        }
        const Clock::time_point start = Clock::now();
        const std::int64_t spent = urgent ? batch_.runAlone(next_, aloneBudget_) : batch_.run(budget_);
        calibrate(urgent ? aloneBudget_ : budget_, spent, Clock::now() - start);
        if (batch_.ready() > next_)
            break;
        if (spent == 0)
            throw std::logic_error("PixelsAhead: the kernel made no progress");
        if (serve_ && serve_())
            urgent = true;
    }
}

void PixelsAhead::pushAhead(const ScanGuess& guess)
{
    const std::int64_t left = std::max<std::int64_t>(guess.pixels, 1);
    const std::int64_t end = next_ + std::min(window_, left);
    if (scanEnded_ || batch_.pushed() >= end)
        return;
    // The coordinates ahead are a guess: their faults belong to nobody yet.
    const FlagsKept flags;
    while (batch_.pushed() < end) {
        if (cursor_.col + 1 < guess.cols) {
            // A column past int32 is only a slot hint: a sum is remembered with its
            // operands' bits.
            cursor_.re = columns_.next(std::int32_t(cursor_.col), cursor_.re, guess.reStep);
            ++cursor_.col;
        } else if (cursor_.row + 1 < guess.rows && guess.cols > 0) {
            ++cursor_.row;
            cursor_.col = 0;
            cursor_.re = guess.rowStart;
            cursor_.im = NextCoordinate(cursor_.im, guess.imStep);
        } else {
            scanEnded_ = true;
            break;
        }
        batch_.push(cursor_.re, cursor_.im);
    }
}

void PixelsAhead::calibrate(std::int64_t& budget, std::int64_t spent, Clock::duration took) const
{
    const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
    // Short runs say more about the clock than about the kernel.
    if (spent < MinBudget || ns < 1000)
        return;
    const double perNs = double(spent) / double(ns);
    budget = std::clamp<std::int64_t>(std::int64_t(perNs * double(budgetTime_.count())), MinBudget, MaxBudget);
}
