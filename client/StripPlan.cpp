/*
 * Hands out a run's columns strip by strip. NextStrip only proposes a strip and Sent commits it,
 * so a send belongs between the two; Lost refills the queue that NextStrip serves first.
 */
#include "StripPlan.h"

#include "FloatingPoint.h"

#include <algorithm>

void StripPlan::Start(std::int32_t width, std::int32_t strips)
{
    Stop();
    width_ = width;
    nextCol_ = 0;
    // The + 1 covers any remainder: 100 columns in 8 strips give 13 per job, so seven full strips
    // and a last one of 9.
    colsPerJob_ = faults::intDiv(width, strips) + 1;
}

void StripPlan::Stop()
{
    queued_.clear();
    inRun_.clear();
}

void StripPlan::Join(Holder holder)
{
    inRun_.insert(holder);
}

std::optional<JobStrip> StripPlan::NextStrip() const
{
    if (!queued_.empty())
        return queued_.front();
    if (nextCol_ >= width_)
        return std::nullopt;
    return JobStrip{nextCol_, std::min(colsPerJob_, width_ - nextCol_)};
}

void StripPlan::Sent(const JobStrip& strip)
{
    // A queued strip lies left of NextCol, so it can be no new one.
    const auto queued = std::find(queued_.begin(), queued_.end(), strip);
    if (queued != queued_.end())
        queued_.erase(queued);
    else
        nextCol_ += colsPerJob_;
}

void StripPlan::Lost(Holder holder, const std::optional<JobStrip>& handedBack)
{
    // A holder outside the run, as after Stop, queues nothing.
    if (inRun_.erase(holder) != 0 && handedBack)
        queued_.push_back(*handedBack);
}

void StripPlan::Forget(Holder holder)
{
    inRun_.erase(holder);
}

bool StripPlan::ShouldTakeQueued(Holder holder, bool holdsOne) const
{
    return !queued_.empty() && !holdsOne && inRun_.contains(holder);
}
