#pragma once

#include "Tile.h"
#include "TileWorker.h"

#include <atomic>
#include <cstdint>
#include <span>

// The colours of one tile computed here, pixel by pixel, in row order, with the
// floating-point flags checked after every pixel as Direct rendering does. Throws
// EPixelFault for the first pixel that faults. Returns Stopped at the first pixel
// after `stop` is raised.
TileOutcome ComputeTile(const TileJob& job, std::span<std::uint32_t> colours, const std::atomic<bool>& stop);
