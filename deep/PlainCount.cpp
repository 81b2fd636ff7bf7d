/*
 * Checks the deep renderer's counts against direct iteration of z^2 + c in MPFR. CheckDeepPicture
 * samples nx by ny pixels spread over the picture and counts each both ways, the plain way at
 * twice the reference orbit's precision; the comparing methods then walk the two lists in step.
 */
#include "PlainCount.h"

#include "Mpfr.h"

std::int32_t PlainMpfrCount(const DeepView& view, std::int32_t column, std::int32_t row, std::int32_t limit,
                            mpfr_prec_t bits)
{
    Mpfr cr(bits), ci(bits), x(bits), y(bits), xx(bits), yy(bits), t(bits);
    DeepPixelPoint(view, column, row, bits, cr, ci);
    mpfr_set_zero(x, 1);
    mpfr_set_zero(y, 1);
    mpfr_set_zero(xx, 1);
    mpfr_set_zero(yy, 1);
    // The same pass as the reference orbit's, written out again: the check must not
    // share the code it checks.
    for (std::int32_t count = 1;; ++count) {
        // y goes first because it needs the old x, while the new x is built from the old squares
        // in xx and yy. For c = 1 the values are 1, 2, 5: 2 is on the circle and goes on, 5 gives
        // count 3.
        mpfr_mul(y, x, y, MPFR_RNDN);
        mpfr_mul_2ui(y, y, 1, MPFR_RNDN);
        mpfr_add(y, y, ci, MPFR_RNDN);
        mpfr_sub(x, xx, yy, MPFR_RNDN);
        mpfr_add(x, x, cr, MPFR_RNDN);
        mpfr_sqr(xx, x, MPFR_RNDN);
        mpfr_sqr(yy, y, MPFR_RNDN);
        mpfr_add(t, xx, yy, MPFR_RNDN);
        if (mpfr_cmp_ui(t, 4) > 0 || count >= limit)
            return count;
    }
}

std::int32_t DeepCheck::column(std::int32_t i) const
{
    // Takes the middle of the i-th of Nx equal strips: 1280 columns and Nx 4 give 160, 480, 800
    // and 1120. The product is formed in 64 bits.
    return static_cast<std::int32_t>((std::int64_t(2 * i + 1) * Columns) / (2 * Nx));
}

std::int32_t DeepCheck::row(std::int32_t j) const
{
    return static_cast<std::int32_t>((std::int64_t(2 * j + 1) * Rows) / (2 * Ny));
}

std::int64_t DeepCheck::same() const
{
    std::int64_t same = 0;
    for (std::size_t k = 0; k < Deep.size(); ++k)
        same += Deep[k] == Plain[k];
    return same;
}

std::int64_t DeepCheck::neighboursBothDiffering() const
{
    const auto differs = [&](std::int32_t i, std::int32_t j) {
        const std::size_t k = std::size_t(j) * std::size_t(Nx) + std::size_t(i);
        return Deep[k] != Plain[k];
    };
    std::int64_t pairs = 0;
    for (std::int32_t j = 0; j < Ny; ++j)
        for (std::int32_t i = 0; i < Nx; ++i) {
            if (!differs(i, j))
                continue;
            // Looking only right and down counts each pair once, so three differing samples in a
            // row make 2. The bound is tested first, as i + 1 == Nx would index the next row's
            // first sample.
            pairs += i + 1 < Nx && differs(i + 1, j);
            pairs += j + 1 < Ny && differs(i, j + 1);
        }
    return pairs;
}

DeepCheck CheckDeepPicture(const DeepPicture& picture, std::int32_t nx, std::int32_t ny)
{
    DeepCheck check;
    check.Nx = nx;
    check.Ny = ny;
    check.Columns = picture.View.Columns;
    check.Rows = picture.View.Rows;
    const std::atomic<bool> never = false;
    for (std::int32_t j = 0; j < ny; ++j)
        for (std::int32_t i = 0; i < nx; ++i) {
            std::int64_t skipped = 0;
            // Both lists grow row by row, which the index j * Nx + i in neighboursBothDiffering
            // relies on.
            check.Deep.push_back(DeepPixelCount(picture, check.column(i), check.row(j), never, skipped));
            check.Plain.push_back(
                PlainMpfrCount(picture.View, check.column(i), check.row(j), picture.Limit, 2 * picture.Orbit.Precision));
        }
    return check;
}
