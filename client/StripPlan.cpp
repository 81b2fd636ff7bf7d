/*
 * Moves strips between the columns not yet handed out, their holders and the queue. NextStrip only
 * looks, and Sent makes the choice final, so a failed send changes nothing. Delivered clears a
 * holder's strip, while Lost puts it in the queue.
 */
#include "StripPlan.h"

#include "forms/FloatingPoint.h"

#include <algorithm>

void StripPlan::Start(std::int32_t width, std::int32_t strips)
{
    Stop();
    width_ = width;
    nextCol_ = 0;
    // The added 1 covers the remainder and keeps a strip from being empty: 10 columns in 20 strips
    // give 0 + 1, so ten strips of one column.
    colsPerJob_ = forms::intDiv(width, strips) + 1;
}

void StripPlan::Stop()
{
    queued_.clear();
    holders_.clear();
}

void StripPlan::Join(Holder holder)
{
    holders_[holder].inRun = true;
}

std::optional<JobStrip> StripPlan::NextStrip() const
{
    if (!queued_.empty())
        return queued_.front();
    if (nextCol_ >= width_)
        return std::nullopt;
    return JobStrip{nextCol_, std::min(colsPerJob_, width_ - nextCol_)};
}

void StripPlan::Sent(Holder holder, const JobStrip& strip)
{
    holders_[holder].strip = strip;
    // A queued strip lies left of NextCol, so it can be no new one.
    const auto queued = std::find(queued_.begin(), queued_.end(), strip);
    if (queued != queued_.end())
        queued_.erase(queued);
    else
        nextCol_ += colsPerJob_;
}

void StripPlan::Delivered(Holder holder)
{
    if (const auto found = holders_.find(holder); found != holders_.end())
        found->second.strip.reset();
}

void StripPlan::Lost(Holder holder)
{
    const auto found = holders_.find(holder);
    if (found == holders_.end())
        return;
    if (found->second.strip)
        queued_.push_back(*found->second.strip);
    holders_.erase(found);
}

void StripPlan::Forget(Holder holder)
{
    holders_.erase(holder);
}

bool StripPlan::ShouldTakeQueued(Holder holder) const
{
    const auto found = holders_.find(holder);
    return !queued_.empty() && found != holders_.end() && found->second.inRun && !found->second.strip;
}
