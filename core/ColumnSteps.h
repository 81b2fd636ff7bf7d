#pragma once

#include <bit>
#include <cstdint>
#include <vector>

// NextCoordinate for the columns of a job's rows, remembered from the rows before:
// every row starts again at x0 and adds ReStep column by column, so while ReStep
// stays the same each row repeats the first one's sums, and the extended-precision
// addition (after the count, the dearest step of a pixel) is done once per column. A
// sum is taken from memory only for the very value and step bits it was formed from,
// and only when it is finite: such a sum raised no fault that is checked for, and one
// that may have is formed again each time, so that its flags are raised.
class ColumnSteps {
public:
    // Columns from it on are always added afresh: a row of millions of columns keeps
    // the memory of a small one.
    static constexpr std::int32_t MaxColumns = 1 << 16;

    // NextCoordinate(value, step), for column col (from 0) of a row.
    double next(std::int32_t col, double value, double step)
    {
        if (std::uint32_t(col) < sums_.size()) [[likely]] {
            const Sum& sum = sums_[std::size_t(col)];
            if (sum.value == std::bit_cast<std::uint64_t>(value) && sum.step == std::bit_cast<std::uint64_t>(step))
                [[likely]]
                return sum.next;
        }
        return add(col, value, step);
    }

private:
    struct Sum {
        std::uint64_t value, step;
        double next;
    };
    double add(std::int32_t col, double value, double step);

    std::vector<Sum> sums_;
};
