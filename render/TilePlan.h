#pragma once

#include "Tile.h"

#include "Frame.h"

#include <cstdint>
#include <deque>
#include <vector>

// Side of a tile: small enough that four threads share out a picture evenly and a
// progress display moves, large enough that handing a tile out costs nothing.
inline constexpr std::int32_t TileSide = 64;

// The most pixels one tile may have, however cheap its pixels: its colours travel back
// from a server in one remote call.
inline constexpr std::int64_t MaxTilePixels = std::int64_t(1) << 20;
static_assert(4 * MaxTilePixels < rpc::MaxFrameBytes / 2);

// The picture cut into tiles of at most side x side pixels, row of tiles after row of
// tiles from the top left; the last column and row of tiles take what is left.
std::vector<Tile> CutIntoTiles(std::int32_t columns, std::int32_t rows, std::int32_t side = TileSide);

// A tile of about `wanted` pixels cut from the front of `waiting`: the front tile
// joined with the ones that follow it on its row of tiles, then with the bands of
// tiles below it as wide as it (whole, or their first lines), or the front part of
// it; what is cut off stays at the front. Never more than MaxTilePixels unless the
// front tile alone has more.
Tile CutFront(std::deque<Tile>& waiting, std::int64_t wanted);
