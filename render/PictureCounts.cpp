/*
 * Turns painted pixels back into counts and counts into pixels; both directions take their step
 * from the limit, so a round trip needs the same limit each way.
 */
#include "PictureCounts.h"

#include "EscapeCount.h"
#include "image/Drawing.h"

std::vector<std::int32_t> CountsOfPicture(const QImage& picture, std::int32_t limit)
{
    const std::int32_t step = ColourStep(limit);
    std::vector<std::int32_t> counts;
    counts.reserve(std::size_t(picture.width()) * std::size_t(picture.height()));
    for (int y = 0; y < picture.height(); ++y) {
        // Reading the line as QRgb requires a picture with 32 bits per pixel.
        const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb rgb = line[x];
            // Red is the low byte: red 16, green 1, blue 0 make 272, which at step 16 is count 17.
            const auto colour = static_cast<std::int32_t>(qRed(rgb) | (qGreen(rgb) << 8) | (qBlue(rgb) << 16));
            counts.push_back(colour == 0 ? limit : colour / step);
        }
    }
    return counts;
}

QImage PictureOfCounts(const std::vector<std::int32_t>& counts, std::int32_t columns, std::int32_t rows,
                       std::int32_t limit)
{
    QImage picture(columns, rows, QImage::Format_RGB32);
    // QImage is null when it cannot be allocated, and the caller has to test for that.
    if (picture.isNull())
        return picture;
    const std::int32_t step = ColourStep(limit);
    for (std::int32_t y = 0; y < rows; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (std::int32_t x = 0; x < columns; ++x)
            line[x] = image::colorRefToRgb(
                static_cast<image::COLORREF>(ColourValue(counts[std::size_t(y) * std::size_t(columns) + std::size_t(x)], step)));
    }
    return picture;
}
