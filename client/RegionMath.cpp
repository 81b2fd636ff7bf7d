/*
 * Converts between pixels and region coordinates for a zoom, where NormalisedSelection must run
 * before ZoomedStep uses the rectangle.
 */
#include "RegionMath.h"

#include <utility>

namespace {
using Extended = long double;
}

double CoordinateAt(std::int32_t pixels, double step, double origin)
{
    return static_cast<double>(Extended(pixels) * step + origin);
}

TRect NormalisedSelection(TRect r)
{
    if (r.Right < r.Left)
        std::swap(r.Left, r.Right);
    if (r.Bottom < r.Top)
        std::swap(r.Top, r.Bottom);
    if (r.Left < 0)
        r.Left = 0;
    if (r.Top < 0)
        r.Top = 0;
    // A click without a drag has equal corners: 40 and 40 become 40 and 41, which keeps the new
    // step from being 0.
    if (r.Right - r.Left == 0)
        ++r.Right;
    if (r.Bottom - r.Top == 0)
        ++r.Bottom;
    return r;
}

double ZoomedStep(const TRect& selection, double step, std::int32_t width, std::int32_t height)
{
    // Compares w / width with h / height by cross products: 200 x 50 in 800 x 600 gives 120000 >
    // 40000, so the width decides and the step becomes a quarter.
    const std::int64_t w = std::int64_t(selection.Right) - selection.Left;
    const std::int64_t h = std::int64_t(selection.Bottom) - selection.Top;
    // 64-bit products: a selection far outside the image must not wrap around.
    if (w * height > h * width)
        return static_cast<double>(Extended(w) * step / width);
    return static_cast<double>(Extended(h) * step / height);
}
