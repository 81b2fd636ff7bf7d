#pragma once

#include "ViewRegion.h"

#include <cstddef>
#include <vector>

// The regions the user went to by a zoom or a reset, oldest first, and the one shown
// now; stepping back and forward moves through them as a browser's history does.
// Each entry keeps its region as it was when the user last left it, so the step a
// rendering gave it comes back with it.
class RegionHistory {
public:
    enum class Step { Back, Forward };

    // Keeps at most `capacity` entries (at least 1); the oldest go first.
    explicit RegionHistory(std::size_t capacity = 1000);

    // The user went from `left` to `arrived`: the current entry keeps `left`, the
    // entries after it are dropped and `arrived` becomes the current one. Arriving
    // where one left (a reset at home) adds no entry. The first visit only records
    // `arrived`.
    void visit(const ViewRegion& left, const ViewRegion& arrived);

    bool canStep(Step step) const;
    // The current entry keeps `now`, and the entry before or after it becomes the
    // current one and is returned; `now` when there is none.
    ViewRegion step(Step step, const ViewRegion& now);

    std::size_t size() const { return entries_.size(); }

private:
    std::size_t capacity_;
    std::vector<ViewRegion> entries_;
    // Index of the entry shown now; meaningless while entries_ is empty.
    std::size_t current_ = 0;
};
