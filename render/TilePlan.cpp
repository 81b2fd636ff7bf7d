#include "TilePlan.h"

#include <algorithm>

namespace {

// A tile split by its columns keeps at least this many: narrower ones are cut by lines.
constexpr std::int32_t MinCols = 16;

bool Beside(const Tile& left, const Tile& right)
{
    return right.Y == left.Y && right.Lines == left.Lines && right.X == left.X + left.Cols;
}

} // namespace

std::vector<Tile> CutIntoTiles(std::int32_t columns, std::int32_t rows, std::int32_t side)
{
    std::vector<Tile> tiles;
    for (std::int32_t y = 0; y < rows; y += side)
        for (std::int32_t x = 0; x < columns; x += side)
            tiles.push_back({x, y, std::min(side, columns - x), std::min(side, rows - y)});
    return tiles;
}

Tile CutFront(std::deque<Tile>& waiting, std::int64_t wanted)
{
    wanted = std::clamp<std::int64_t>(wanted, 1, MaxTilePixels);
    Tile tile = waiting.front();
    waiting.pop_front();
    // Joined while that brings it nearer to what is wanted.
    while (!waiting.empty() && Beside(tile, waiting.front())) {
        const std::int64_t joined = tile.pixels() + waiting.front().pixels();
        if (joined > MaxTilePixels || joined - wanted > wanted - tile.pixels())
            break;
        tile.Cols += waiting.front().Cols;
        waiting.pop_front();
    }
    if (tile.pixels() < 2 * wanted)
        return tile;
    if (wanted >= std::int64_t(tile.Lines) * MinCols) {
        const auto cols = static_cast<std::int32_t>(wanted / tile.Lines);
        waiting.push_front({tile.X + cols, tile.Y, tile.Cols - cols, tile.Lines});
        tile.Cols = cols;
    } else {
        const auto lines = static_cast<std::int32_t>(std::max<std::int64_t>(1, wanted / tile.Cols));
        waiting.push_front({tile.X, tile.Y + lines, tile.Cols, tile.Lines - lines});
        tile.Lines = lines;
    }
    return tile;
}
