#pragma once

#include <QImage>

#include <cstdint>
#include <vector>

// The counts behind a picture painted with the colour rule of `limit` (whose colour
// step must be at least 1): each colour is count * step, and the one black pixel a
// limit dividing 2^24 paints is the limit.
std::vector<std::int32_t> CountsOfPicture(const QImage& picture, std::int32_t limit);

// The picture of counts, each painted as the window paints its colour value.
QImage PictureOfCounts(const std::vector<std::int32_t>& counts, std::int32_t columns, std::int32_t rows,
                       std::int32_t limit);
