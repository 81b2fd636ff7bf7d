/*
 * Keeps the history as a vector with a cursor; visit and step write the region being left into the
 * current entry before the cursor moves.
 */
#include "RegionHistory.h"

#include <algorithm>

RegionHistory::RegionHistory(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

void RegionHistory::visit(const ViewRegion& left, const ViewRegion& arrived)
{
    if (entries_.empty()) {
        entries_.push_back(arrived);
        current_ = 0;
        return;
    }
    entries_[current_] = left;
    if (arrived == left)
        return;
    // With capacity 3, entries A B C and B current, a visit to D gives A B D; a further one to E
    // drops A and gives B D E.
    entries_.resize(current_ + 1);
    if (entries_.size() == capacity_)
        entries_.erase(entries_.begin());
    entries_.push_back(arrived);
    current_ = entries_.size() - 1;
}

bool RegionHistory::canStep(Step step) const
{
    if (entries_.empty())
        return false;
    return step == Step::Back ? current_ > 0 : current_ + 1 < entries_.size();
}

ViewRegion RegionHistory::step(Step step, const ViewRegion& now)
{
    if (!canStep(step))
        return now;
    entries_[current_] = now;
    current_ = step == Step::Back ? current_ - 1 : current_ + 1;
    return entries_[current_];
}
