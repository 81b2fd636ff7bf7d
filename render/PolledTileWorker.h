#pragma once

#include "CallThread.h"
#include "Tile.h"
#include "TilePlan.h"
#include "TileWorker.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// A place that computes tiles elsewhere, such as a calculator on a server, driven from
// the thread of its group: it is handed a tile, then asked until the tile is done. A
// call may hold that thread for a remote call, never for a whole tile. It throws as
// a TileWorker does: EWorkerLost when it can go on no more (its tile is computed
// elsewhere), EPixelFault for the tile's first pixel in row order that faults.
class PolledTileWorker {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~PolledTileWorker() = default;

    // How messages name it; the calculators of one server share its name.
    virtual QString name() const = 0;

    // How many pixels its next tile should have: as many as it computes in the time
    // that makes its calls a small share of the work.
    virtual std::int64_t wantedPixels() const { return std::int64_t(TileSide) * TileSide; }
    // The fewest pixels a tile of its should have when the picture's last tiles are cut
    // smaller: as many as it computes in the time its calls for a tile take.
    virtual std::int64_t leastPixels() const { return std::int64_t(TileSide) * TileSide; }
    virtual void start(const TileJob& job) = 0;
    // When the tile started last is worth asking about next.
    virtual Clock::time_point due() const { return Clock::now(); }
    // True once the tile started last is done, with its colour values (COLORREFs, row
    // order, Cols x Lines) in `colours`.
    virtual bool finished(std::span<std::uint32_t> colours) = 0;
    // Abandons the tile under way.
    virtual void stop() noexcept = 0;
};

// Polled workers that share one thread of calls, such as a calculator on a server:
// they are made, asked and destroyed on that thread alone. Moving the group moves them;
// destroying it destroys them on their thread, then ends it. Groups of one kin (the
// calculators of one server, each on its thread) are never given copies of each
// other's tiles: their place computes them one after the other anyway.
struct PolledGroup {
    PolledGroup() = default;
    // A group whose workers may be made and used on any one thread: given one here.
    explicit PolledGroup(std::vector<std::unique_ptr<PolledTileWorker>> workers);
    PolledGroup(PolledGroup&&) = default;
    PolledGroup& operator=(PolledGroup&&) = default;
    ~PolledGroup();

    std::unique_ptr<CallThread> Thread;
    std::vector<std::unique_ptr<PolledTileWorker>> Workers;
    int Kin = -1; // -1: of no kin but itself
};

// How many places the groups stand for: one for each kin, one for each group of none.
int KinCount(const std::vector<PolledGroup>& groups);
