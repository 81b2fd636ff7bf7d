#pragma once

#include "Tile.h"

#include "Frame.h"

#include <cstdint>
#include <vector>

// Side of a tile: small enough that four threads share out a picture evenly and a
// progress display moves, large enough that handing a tile out costs nothing.
inline constexpr std::int32_t TileSide = 64;

// A tile's colours travel back from a server in one remote call.
static_assert(4u * TileSide * TileSide < rpc::MaxFrameBytes / 2);

// The picture cut into tiles of at most side x side pixels, row of tiles after row of
// tiles from the top left; the last column and row of tiles take what is left.
std::vector<Tile> CutIntoTiles(std::int32_t columns, std::int32_t rows, std::int32_t side = TileSide);
