#pragma once

#include <mpfr.h>

#include <cstdint>
#include <string>
#include <vector>

// A deep view as text: its centre and width, decimals of any length.
struct DeepViewText {
    std::string Re, Im, Width;
};

// The views of a zoom sequence from `first` to `last` in `frames` frames, worked out in
// MPFR: the width changes by the same factor from each frame to the next, and the
// centre moves in proportion to the change of width, so the picture zooms towards one
// fixed point on a straight line. The first and last frames are the views as given;
// each frame between is written as decimals with enough digits to carry its grid's
// precision, and those decimals are the frame. The texts must be IsDeepNumber, the
// widths above 0.
std::vector<DeepViewText> DeepZoomViews(const DeepViewText& first, const DeepViewText& last, int frames,
                                        std::int32_t columns);

// `value` as a decimal of `digits` significant digits, rounded to nearest, without
// trailing zeros: "-0.75" as "-7.5e-1", 0 as "0".
std::string DeepDecimal(mpfr_srcptr value, std::size_t digits);
