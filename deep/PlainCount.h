#pragma once

#include "DeepPicture.h"
#include "DeepView.h"

#include <cstdint>
#include <vector>

// The check of the deep mode: pixel (column, row)'s c formed as the grid defines it and
// iterated plainly, z <- z^2 + c from 0, with `bits` bits throughout. Slow; for a few
// hundred pixels at most.
std::int32_t PlainMpfrCount(const DeepView& view, std::int32_t column, std::int32_t row, std::int32_t limit,
                            mpfr_prec_t bits);

// A lattice of nx x ny pixels spread evenly over the picture, each counted by the deep
// mode and by plain iteration at twice the reference's precision.
struct DeepCheck {
    std::int32_t Nx = 0, Ny = 0;
    std::vector<std::int32_t> Deep, Plain; // row after row of the lattice
    std::int64_t same() const;
    // Pairs of lattice neighbours (across or down) that both differ.
    std::int64_t neighboursBothDiffering() const;
    std::int32_t column(std::int32_t i) const;
    std::int32_t row(std::int32_t j) const;
    std::int32_t Columns = 0, Rows = 0;
};
DeepCheck CheckDeepPicture(const DeepPicture& picture, std::int32_t nx, std::int32_t ny);
