/*
 * Works out the edges of a view and the coordinates of its columns and rows as doubles. Each
 * calculation runs inside Checked, which turns a floating-point fault into an ERenderFault naming
 * the place.
 */
#include "PictureRegion.h"

#include "ExactNumber.h"
#include "NextCoordinate.h"
#include "PixelStep.h"
#include "RenderFault.h"
#include "FloatingPoint.h"

#include <string>

namespace {

using Extended = long double;

// Runs a calculation and turns its floating-point fault into one that says where:
// "in " + what, followed by the index when there is one.
template <class Calculation>
auto Checked(const char* what, std::int64_t index, Calculation&& calculation)
{
    // Clears what earlier arithmetic left behind, so that it is not blamed on this calculation.
    faults::clearFloatingPoint();
    try {
        auto result = calculation();
        faults::checkFloatingPoint();
        return result;
    } catch (const faults::EMathError& fault) {
        std::string where = std::string(fault.what()) + " in " + what;
        // An index of -1 marks a calculation that has no column or row.
        if (index >= 0)
            where += " " + std::to_string(index);
        throw ERenderFault(where);
    }
}

} // namespace

PictureRegion RegionAroundCenter(double re, double im, double width, std::int32_t columns, std::int32_t rows)
{
    return Checked("the region around the center", -1, [&] {
        PictureRegion region;
        region.ReStart = static_cast<double>(Extended(re) - Extended(width) / 2);
        region.ReEnd = static_cast<double>(Extended(re) + Extended(width) / 2);
        // Taken from the rounded edges, as ComputeCoordinates does later, so both use the same
        // step. Width 4 around 0 over 256 columns gives 0.015625; with 128 rows, ImStart is im -
        // 1.
        const double step = PixelStep(region.ReStart, region.ReEnd, columns);
        region.ImStart = static_cast<double>(Extended(im) - Extended(rows) * step / 2);
        return region;
    });
}

PictureCoordinates ComputeCoordinates(const PictureRegion& region, std::int32_t columns, std::int32_t rows)
{
    PictureCoordinates coordinates;
    coordinates.Step = Checked("the step", -1, [&] { return PixelStep(region.ReStart, region.ReEnd, columns); });
    const double step = coordinates.Step;
    coordinates.Re.resize(std::size_t(columns) + 1);
    coordinates.Im.resize(std::size_t(rows) + 1);
    coordinates.Re[0] = region.ReStart;
    coordinates.Im[0] = region.ImStart;
    // Each entry builds on the one before, so the order matters; ReStart + x * step could round
    // differently.
    for (std::int32_t x = 1; x <= columns; ++x)
        coordinates.Re[x] = Checked("the coordinate of column", x,
                                    [&] { return NextCoordinate(coordinates.Re[x - 1], step); });
    for (std::int32_t y = 1; y <= rows; ++y)
        coordinates.Im[y] = Checked("the coordinate of row", y,
                                    [&] { return NextCoordinate(coordinates.Im[y - 1], step); });
    return coordinates;
}

std::string RegionText(const PictureRegion& region)
{
    return FormatExactDouble(region.ReStart) + "," + FormatExactDouble(region.ReEnd) + ","
         + FormatExactDouble(region.ImStart);
}
