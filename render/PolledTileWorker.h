#pragma once

#include "Tile.h"
#include "TileWorker.h"

#include <QString>

#include <cstdint>
#include <span>

// A place that computes tiles elsewhere, such as a calculator on a server, driven from
// the scheduler's own thread: it is handed a tile, then asked until the tile is done.
// A call may hold that thread for a remote call, never for a whole tile. It throws as
// a TileWorker does: EWorkerLost when it can go on no more (its tile is computed
// elsewhere), EPixelFault for the tile's first pixel in row order that faults.
class PolledTileWorker {
public:
    virtual ~PolledTileWorker() = default;

    // How messages name it; the calculators of one server share its name.
    virtual QString name() const = 0;

    virtual void start(const TileJob& job) = 0;
    // True once the tile started last is done, with its colour values (COLORREFs, row
    // order, Cols x Lines) in `colours`.
    virtual bool finished(std::span<std::uint32_t> colours) = 0;
    // Abandons the tile under way.
    virtual void stop() noexcept = 0;
};
