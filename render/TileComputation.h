#pragma once

#include "Tile.h"
#include "TileWorker.h"

#include <atomic>
#include <cstdint>
#include <span>

// The colours of one tile computed here with the batched kernel, in row order, with
// each pixel's floating-point faults checked as Direct rendering checks them. Throws
// EPixelFault for the first pixel that faults. Returns Stopped within about a
// millisecond of work after `stop` is raised.
TileOutcome ComputeTile(const TileJob& job, std::span<std::uint32_t> colours, const std::atomic<bool>& stop);
