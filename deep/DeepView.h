#pragma once

#include "FloatExp.h"

#include <mpfr.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A view that cannot be rendered deep; its text says which number and why.
class EDeepView : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The most bits a view may ask for: about 1e-4900 wide at 1280 columns. Beyond it the
// reference orbit alone would take hours.
constexpr mpfr_prec_t MaxDeepPrecision = 16384;

// Whether `text` is a number the deep mode reads: a decimal ("-0.75", "1e-1000",
// ".5E+3") or a hexadecimal literal ("-0x1.8p-3"), an optional sign first, digits of
// any length.
bool IsDeepNumber(std::string_view text);

// Reads `text` (IsDeepNumber) into `value` at its precision, rounded to nearest.
void ReadDeepNumber(mpfr_ptr value, const std::string& text);

// A view given by its centre and width as text, for a picture of Columns x Rows
// pixels. The grid is the normal mode's for --center/--width: column 0 at RE - W/2,
// the step W / Columns for columns and rows alike, row 0 (the top row) at
// IM - Rows * step / 2, and the imaginary part growing from row to row; here each of
// these is formed with Precision bits.
struct DeepView {
    std::string Re, Im, Width;
    std::int32_t Columns = 0;
    std::int32_t Rows = 0;
    mpfr_prec_t Precision = 0;

    // Checks the numbers and works out the precision; throws EDeepView.
    static DeepView make(std::string re, std::string im, std::string width, std::int32_t columns,
                         std::int32_t rows);
};

// The bits the grid and the reference orbit of a view need: enough for the centre's
// magnitude and a pixel's step with 64 bits to spare, 64 at least.
mpfr_prec_t DeepPrecision(mpfr_srcptr re, mpfr_srcptr im, mpfr_srcptr width, std::int32_t columns);

RealExp ToRealExp(mpfr_srcptr value);

// Each pixel's offset from a reference point, c - reference, formed with the view's
// precision and then rounded to a double's significand: one entry per column (real
// part) and per row (imaginary part).
struct PixelOffsets {
    std::vector<RealExp> Re;
    std::vector<RealExp> Im;
    // An upper bound of |c - reference| over the picture, in the same form.
    RealExp Largest;

    ComplexExp at(std::int32_t column, std::int32_t row) const;
};
PixelOffsets ComputePixelOffsets(const DeepView& view, mpfr_srcptr referenceRe, mpfr_srcptr referenceIm);

// Pixel (column, row)'s c at `bits` bits of precision, formed as the grid defines it.
void DeepPixelPoint(const DeepView& view, std::int32_t column, std::int32_t row, mpfr_prec_t bits, mpfr_ptr re,
                    mpfr_ptr im);
