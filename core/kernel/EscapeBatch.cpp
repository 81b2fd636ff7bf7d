/*
 * Computes escape counts for a queue of points in lanes, in runs limited by a budget of passes. A
 * pushed point waits in its slot until TakeWaiting settles it at once, queues it for the special
 * lane or lists it for the other lanes. FinishLane records a finished point and refills its lane.
 * Points may finish in any order, but ready_ moves only over an unbroken run of final ones.
 * Indices keep counting across releases: point i lies at slots_[front_ + i - base_], and a count
 * of 0 marks it as not final.
 */
#include "EscapeBatch.h"

#include "InteriorTrap.h"
#include "KernelChoice.h"
#include "KernelVariant.h"
#include "PlainPass.h"
#include "X87Flags.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>
#include <stdexcept>

static_assert(faults::WatchedFlags == (FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW),
              "results carry the x87 status bits as FE_ flags");

namespace {

// Count of a lane without a point: adding passes leaves it at minus infinity, so it cannot reach a
// limit.
constexpr double Idle = -std::numeric_limits<double>::infinity();

// Points whose every pass stays within the range where the vector variants' rounding
// argument holds (see docs/kernel.md): finite, at most 2^100, and each part 0 or at
// least 2^-400. The others, rare, go to the special lane.
bool IsVectorSafe(double re, double im)
{
    // NaN fails both comparisons and infinity the upper one, so neither passes.
    const auto safe = [](double v) {
        const double a = std::fabs(v);
        return a == 0 || (a >= 0x1p-400 && a <= 0x1p100);
    };
    return safe(re) && safe(im);
}

// The loop's first pass from state 0, made as it makes it, escapes: the count is 1
// whatever the limit. A point of the vector range raises no watched flag in it.
// Only points near |c| = 2 and beyond need the pass: the others are far inside.
bool EscapesFirst(double re, double im)
{
    // The margin below 4 allows for rounding in this estimate; PlainPass decides. For (1.98, 0)
    // the estimate is 3.9204, so the pass is made, but it does not escape.
    if (!(re * re + im * im > 3.9))
        return false;
    double x = 0, y = 0, xx = 0, yy = 0;
    return PlainPass(x, y, xx, yy, re, im);
}

// Round to nearest with 64-bit x87 precision, nothing unmasked, no flush to zero:
// the modes every variant's arithmetic assumes. The plain loop runs in any others.
bool DefaultModes()
{
    unsigned short control;
    __asm__ volatile("fnstcw %0" : "=m"(control));
    const unsigned mxcsr = __builtin_ia32_stmxcsr();
    // The lowest six MXCSR bits are left out of the mask: they are flags already raised, not
    // modes.
    return (control & 0x0F3F) == 0x033F && (mxcsr & 0xFFC0) == 0x1F80;
}

} // namespace

EscapeBatch::EscapeBatch(std::int32_t limit) : EscapeBatch(limit, ActiveKernel()) {}

EscapeBatch::EscapeBatch(std::int32_t limit, const KernelVariant& variant) : variant_(&variant), limit_(limit)
{
    lanes_.limit = limit;
    lanes_.used = variant.lanes;
    // Lanes the variant does not use are made idle too, because runAlone and discardFrom search
    // all of them.
    for (int k = 0; k < kernel::Lanes::Max; ++k)
        makeIdle(k);
}

// Frees a lane without recording anything. Point -1 matches no index, so searches by index pass
// over it.
void EscapeBatch::makeIdle(int k)
{
    lanes_.x[k] = lanes_.y[k] = lanes_.xx[k] = lanes_.yy[k] = 0;
    lanes_.re[k] = lanes_.im[k] = 0;
    lanes_.count[k] = Idle;
    lanes_.point[k] = -1;
    lanes_.flags[k] = 0;
    lanes_.trapR0[k] = lanes_.trapR1[k] = -1;
    lanes_.cycleTrap[k].discs = 0;
    lanes_.cycleTrapped &= ~(std::uint64_t(1) << k);
}

void EscapeBatch::push(double re, double im)
{
    slots_.push_back({re, im, {}});
}

std::int64_t EscapeBatch::run(std::int64_t budget)
{
    if (idle() || budget <= 0)
        return 0;
    // Work done here, ahead of its use, must not show in the caller's flags.
    std::fexcept_t saved;
    std::fegetexceptflag(&saved, FE_ALL_EXCEPT);
    // Set before any lane is refilled, since TakeWaiting looks for traps and first-pass escapes
    // only when it is true.
    lanes_.trapInterior = DefaultModes();
    const KernelVariant& variant = lanes_.trapInterior ? *variant_ : PlainKernel;
    // The special lane gets up to half the budget while the other lanes have work, and
    // what they leave.
    std::int64_t spent = runSpecial(budget / 2);
    // With a budget of 1000 and 200 spent on special points, 800 are left here. Refilling these
    // lanes may queue new special points, which the second runSpecial call can then start.
    spent += variant.run(lanes_, *this, budget - spent);
    spent += runSpecial(budget - spent);
    std::fesetexceptflag(&saved, FE_ALL_EXCEPT);
    return spent;
}

std::int64_t EscapeBatch::runSpecial(std::int64_t budget)
{
    constexpr int k = kernel::Lanes::Special;
    std::int64_t spent = 0;
    // A point cut off by the budget stays in its lane and goes on in the next call; a new one is
    // fetched only when the lane is free.
    while (spent < budget && (lanes_.point[k] >= 0 || kernel::RefillLane(*this, lanes_, k))) {
        bool done = false;
        spent += kernel::PlainPasses(lanes_, k, budget - spent, done);
        if (done)
            kernel::FinishLane(*this, lanes_, k);
    }
    return spent;
}

std::int64_t EscapeBatch::runAlone(std::int64_t index, std::int64_t budget)
{
    if (at(index).result.count != 0 || budget <= 0)
        return 0;
    int lane = -1;
    for (int k = 0; k < kernel::Lanes::Max && lane < 0; ++k) {
        if (lanes_.point[k] == index)
            lane = k;
    }
    // A point still waiting for a lane cannot be run alone yet, so an ordinary run brings it
    // closer.
    if (lane < 0)
        return run(budget);
    std::fexcept_t saved;
    std::fegetexceptflag(&saved, FE_ALL_EXCEPT);
    lanes_.trapInterior = DefaultModes();
    bool done = false;
    const std::int64_t spent = kernel::PlainPassesWatchingCycles(lanes_, lane, budget, done);
    if (done)
        kernel::FinishLane(*this, lanes_, lane);
    std::fesetexceptflag(&saved, FE_ALL_EXCEPT);
    return spent;
}

void EscapeBatch::noSuchPoint()
{
    throw std::out_of_range("EscapeBatch: no such point");
}

std::int64_t EscapeBatch::firstFault() const
{
    // A fault past ready_ is held back, because an earlier point still in work may turn out to
    // have one too.
    return fault_ >= 0 && fault_ < ready_ ? fault_ : -1;
}

void EscapeBatch::release(std::int64_t index)
{
    if (index > ready_)
        throw std::out_of_range("EscapeBatch: releasing points that are not final");
    if (index > base_) {
        front_ += std::size_t(index - base_);
        base_ = index;
    }
    if (front_ == slots_.size()) {
        slots_.clear();
        front_ = 0;
    } else if (front_ > 1024 && front_ * 2 > slots_.size()) {
        // Erasing moves the remaining slots, so it waits until they are fewer than the released
        // ones in front of them.
        slots_.erase(slots_.begin(), slots_.begin() + std::ptrdiff_t(front_));
        front_ = 0;
    }
    if (fault_ >= 0 && fault_ < base_)
        findFirstFault();
}

void EscapeBatch::discardFrom(std::int64_t index)
{
    if (index < base_)
        throw std::out_of_range("EscapeBatch: discarding released points");
    if (index >= pushed())
        return;
    for (int k = 0; k < kernel::Lanes::Max; ++k) {
        if (lanes_.point[k] >= index)
            makeIdle(k);
    }
    // TakeWaiting hands out points in rising order, so in this queue and in the waiting list those
    // to drop are all at the end.
    while (!special_.empty() && special_.back() >= index)
        special_.pop_back();
    while (lanes_.waitingCount > 0 && lanes_.waiting[lanes_.next + lanes_.waitingCount - 1].point >= index)
        --lanes_.waitingCount;
    slots_.resize(front_ + std::size_t(index - base_));
    // The dropped indices are given out again by later pushes, so both marks must fall back with
    // them.
    started_ = std::min(started_, index);
    ready_ = std::min(ready_, index);
    if (fault_ >= index)
        findFirstFault();
}

void EscapeBatch::findFirstFault()
{
    fault_ = -1;
    for (std::int64_t i = base_; i < pushed(); ++i) {
        if (slot(i).result.flags != 0) {
            fault_ = i;
            return;
        }
    }
}

void EscapeBatch::record(std::int64_t index, double count, int flags)
{
    EscapeResult& result = slot(index).result;
    result.count = static_cast<std::int32_t>(count);
    result.flags = flags;
    if (flags != 0 && (fault_ < 0 || index < fault_))
        fault_ = index;
    // If 6 and 7 finish before 5, ready_ stays at 5; recording 5 then moves it to 8.
    while (ready_ < started_ && slot(ready_).result.count != 0)
        ++ready_;
}

namespace kernel {

void TakeWaiting(EscapeBatch& batch, Lanes& lanes)
{
    // Filling restarts at the front, so the list must be empty here, as RefillLane makes sure
    // before calling.
    lanes.next = 0;
    // A point proved interior makes no pass: its count is the loop's, the limit (at
    // least 1, the loop's one pass), and it raises no watched flag.
    const double interior = std::max(lanes.limit, 1.0);
    while (batch.started_ < batch.pushed() && lanes.waitingCount < Lanes::Queue) {
        // Counted as started before it is recorded, since record moves ready_ only below started_.
        const std::int64_t index = batch.started_++;
        const EscapeBatch::Slot& slot = batch.slot(index);
        const TrapDiscs traps = lanes.trapInterior ? FindTraps(slot.re, slot.im) : TrapDiscs{};
        if (traps.holdsC) {
            batch.record(index, interior, 0);
            ++lanes.provedAtOnce;
        } else if (!IsVectorSafe(slot.re, slot.im)) {
            // Tested before EscapesFirst, which counts on the vector range to raise no watched
            // flag.
            batch.special_.push_back(index);
        } else if (lanes.trapInterior && EscapesFirst(slot.re, slot.im)) {
            batch.record(index, 1, 0);
        } else {
            lanes.waiting[lanes.waitingCount++] = {slot.re,     slot.im,    index,      traps.x[0], traps.y[0],
                                                   traps.r2[0], traps.x[1], traps.y[1], traps.r2[1]};
        }
    }
}

bool RefillLane(EscapeBatch& batch, Lanes& lanes, int k)
{
    Lanes::Waiting point;
    if (k == Lanes::Special) {
        if (batch.special_.empty())
            return false;
        const std::int64_t index = batch.special_.front();
        batch.special_.pop_front();
        point = {batch.slot(index).re, batch.slot(index).im, index};
    } else {
        if (lanes.waitingCount == 0)
            TakeWaiting(batch, lanes);
        if (lanes.waitingCount == 0)
            return false;
        point = lanes.waiting[lanes.next++];
        --lanes.waitingCount;
    }
    StartLane(lanes, k, point);
    return true;
}

void StartLane(Lanes& lanes, int k, const Lanes::Waiting& point)
{
    lanes.x[k] = lanes.y[k] = lanes.xx[k] = lanes.yy[k] = 0;
    lanes.re[k] = point.re;
    lanes.im[k] = point.im;
    lanes.count[k] = 0;
    lanes.point[k] = point.point;
    lanes.flags[k] = 0;
    lanes.seenX[k] = lanes.seenY[k] = lanes.seenXX[k] = lanes.seenYY[k] = 0;
    lanes.seenRe[k] = point.re;
    lanes.seenIm[k] = point.im;
    lanes.seenCount[k] = 0;
    lanes.nearR2[k] = Lanes::FirstNear;
    lanes.cycleTrap[k].discs = 0;
    lanes.cycleTrapped &= ~(std::uint64_t(1) << k);
    // The discs were found for this point's coordinates, so those of the lane's last point must
    // not stay.
    lanes.trapX0[k] = point.trapX0, lanes.trapY0[k] = point.trapY0, lanes.trapR0[k] = point.trapR0;
    lanes.trapX1[k] = point.trapX1, lanes.trapY1[k] = point.trapY1, lanes.trapR1[k] = point.trapR1;
}

bool FinishLane(EscapeBatch& batch, Lanes& lanes, int k)
{
    // Recorded first, because makeIdle wipes the point, count and flags. The result tells whether
    // the lane has work again.
    batch.record(lanes.point[k], lanes.count[k], lanes.flags[k]);
    batch.makeIdle(k);
    return RefillLane(batch, lanes, k);
}

void RecordFinals(EscapeBatch& batch, Lanes& lanes)
{
    for (int i = 0; i < lanes.finalCount; ++i)
        batch.record(lanes.finals[i].point, lanes.finals[i].count, lanes.finals[i].flags);
    // Emptied so that the next call does not record the same results again.
    lanes.finalCount = 0;
}

} // namespace kernel

void RaisePointFlags(int flags)
{
    // Sets the flags without throwing; a later checkFloatingPoint turns them into an exception.
    if (flags != 0)
        std::feraiseexcept(flags & faults::WatchedFlags);
}
