/*
 * Lays a grid over the picture, clipping the edge tiles: 425 columns at side 64 end in one 41
 * wide.
 */
#include "TilePlan.h"

#include <algorithm>

std::vector<Tile> CutIntoTiles(std::int32_t columns, std::int32_t rows, std::int32_t side)
{
    std::vector<Tile> tiles;
    for (std::int32_t y = 0; y < rows; y += side)
        for (std::int32_t x = 0; x < columns; x += side)
            tiles.push_back({x, y, std::min(side, columns - x), std::min(side, rows - y)});
    return tiles;
}
