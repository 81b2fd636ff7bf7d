/*
 * Interpolates the frames of a zoom between two views and tests whether a region's pixels still
 * have distinct coordinates. ZoomRegions reduces both end views to a centre and width in long
 * double, interpolates there, and rounds each frame to double before RegionOf turns it into a
 * region. UnresolvedStep works separately, on the coordinates computed for one region.
 */
#include "ZoomPath.h"

#include "ExactNumber.h"
#include "PixelStep.h"
#include "RenderFault.h"

#include <cmath>

namespace {

using Extended = long double;

struct Centre {
    Extended Re = 0;
    Extended Im = 0;
    Extended Width = 0;
};

// The imaginary centre is reached from ImStart by half the rows, using the step of the real axis,
// so it depends on the picture's proportions.
Centre CentreOf(const GivenView& view, std::int32_t columns, std::int32_t rows)
{
    if (view.Centered)
        return {view.Re, view.Im, view.Width};
    const PictureRegion& r = view.Region;
    const Extended step = PixelStep(r.ReStart, r.ReEnd, columns);
    return {(Extended(r.ReStart) + r.ReEnd) / 2, r.ImStart + Extended(rows) * step / 2, Extended(r.ReEnd) - r.ReStart};
}

} // namespace

PictureRegion RegionOf(const GivenView& view, std::int32_t columns, std::int32_t rows)
{
    return view.Centered ? RegionAroundCenter(view.Re, view.Im, view.Width, columns, rows) : view.Region;
}

std::vector<PictureRegion> ZoomRegions(const GivenView& first, const GivenView& last, int frames, std::int32_t columns,
                                       std::int32_t rows)
{
    const Centre from = CentreOf(first, columns, rows);
    const Centre to = CentreOf(last, columns, rows);
    const Extended factor = to.Width / from.Width;
    // Negated so that NaN, as from two zero widths, is refused too; widths of opposite sign give a
    // negative factor.
    if (!(factor > 0) || !std::isfinite(factor))
        throw ERenderFault("the first and last views must be mirrored alike and their widths within a double's "
                           "range of each other");
    std::vector<PictureRegion> regions;
    regions.reserve(std::size_t(frames));
    for (int i = 0; i < frames; ++i) {
        // Also keeps a single frame away from the division by frames - 1 below; it gets the first
        // view.
        if (i == 0 || i == frames - 1) {
            regions.push_back(RegionOf(i == 0 ? first : last, columns, rows));
            continue;
        }
        const Extended t = Extended(i) / (frames - 1);
        // From width 4 to 1 in three frames, the middle one has t = 0.5, width 2 and moved = 2/3.
        const Extended width = from.Width * std::pow(factor, t);
        // Without a change of width the view pans evenly.
        const Extended moved = from.Width == to.Width ? t : (from.Width - width) / (from.Width - to.Width);
        GivenView view;
        view.Centered = true;
        view.Re = static_cast<double>(from.Re + (to.Re - from.Re) * moved);
        view.Im = static_cast<double>(from.Im + (to.Im - from.Im) * moved);
        view.Width = static_cast<double>(width);
        try {
            regions.push_back(RegionOf(view, columns, rows));
        } catch (const ERenderFault& fault) {
            throw ERenderFault("frame " + std::to_string(i) + ": " + fault.what());
        }
    }
    return regions;
}

std::optional<std::string> UnresolvedStep(const PictureRegion& region, std::int32_t columns, std::int32_t rows)
{
    const PictureCoordinates coordinates = ComputeCoordinates(region, columns, rows);
    // Exact equality is meant: a step too small for the doubles around it rounds away, as 1 +
    // 1e-17 gives 1. The index reported is the first of the equal pair.
    const auto stuck = [&](const std::vector<double>& values, std::int32_t count, const char* what)
        -> std::optional<std::string> {
        for (std::int32_t k = 1; k < count; ++k)
            if (values[std::size_t(k)] == values[std::size_t(k - 1)])
                return "the step " + FormatExactDouble(coordinates.Step) + " no longer moves the coordinate "
                     + FormatExactDouble(values[std::size_t(k)]) + " of " + what + " " + std::to_string(k - 1);
        return std::nullopt;
    };
    if (auto reason = stuck(coordinates.Re, columns, "column"))
        return reason;
    return stuck(coordinates.Im, rows, "row");
}
