/*
 * Slow path of the column memory: forms the sum and remembers it where that is allowed.
 */
#include "ColumnSteps.h"

#include "NextCoordinate.h"

double ColumnSteps::add(std::int32_t col, double value, double step)
{
    const double next = NextCoordinate(value, step);
    if (col < 0 || col >= MaxColumns || CoordinateMayHaveFaulted(next))
        return next;
    const auto index = std::size_t(col);
    // Filled with +0 + +0, a true sum.
    if (index >= sums_.size())
        sums_.resize(index + 1, Sum{.value = 0, .step = 0, .next = 0});
    // Replaces the column's older sum, so a changed step costs one addition per column.
    sums_[index] = {std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(step), next};
    return next;
}
