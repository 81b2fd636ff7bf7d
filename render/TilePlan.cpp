#include "TilePlan.h"

#include <algorithm>
#include <cmath>

namespace {

// A tile split by its columns keeps at least this many: narrower ones are cut by lines.
constexpr std::int32_t MinCols = 16;

bool Beside(const Tile& left, const Tile& right)
{
    return right.Y == left.Y && right.Lines == left.Lines && right.X == left.X + left.Cols;
}

// How many tiles at the front of `waiting` make together the band right below `tile`,
// exactly as wide as it; 0 when they do not.
std::size_t BandBelow(const Tile& tile, const std::deque<Tile>& waiting)
{
    std::int32_t end = tile.X;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        const Tile& next = waiting[i];
        if (next.Y != tile.Y + tile.Lines || next.X != end || next.Lines != waiting.front().Lines)
            return 0;
        end += next.Cols;
        if (end >= tile.X + tile.Cols)
            return end == tile.X + tile.Cols ? i + 1 : 0;
    }
    return 0;
}

// The tile grown downwards by the bands below it, whole or their first lines, while
// that brings it nearer to what is wanted.
void JoinBelow(Tile& tile, std::deque<Tile>& waiting, std::int64_t wanted)
{
    while (tile.pixels() < wanted) {
        const std::size_t tiles = BandBelow(tile, waiting);
        if (tiles == 0)
            return;
        const std::int32_t band = waiting.front().Lines;
        const std::int64_t fit = (MaxTilePixels - tile.pixels()) / tile.Cols;
        const std::int64_t near = std::llround(double(wanted - tile.pixels()) / double(tile.Cols));
        const auto lines = static_cast<std::int32_t>(std::min<std::int64_t>({band, fit, near}));
        if (lines <= 0)
            return;
        waiting.erase(waiting.begin(), waiting.begin() + std::ptrdiff_t(tiles));
        if (lines < band)
            waiting.push_front({tile.X, tile.Y + tile.Lines + lines, tile.Cols, band - lines});
        tile.Lines += lines;
    }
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
    JoinBelow(tile, waiting, wanted);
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
