#pragma once

#include "Tile.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <span>
#include <stdexcept>

// Thrown by a worker that can compute nothing more (a lost server): its tile goes to
// another worker and the run goes on while any worker is left.
class EWorkerLost : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TileOutcome { Done, Stopped };

// One place that computes tiles on a thread of this machine. The scheduler runs each
// worker on a thread of its own and gives it one tile at a time.
class TileWorker {
public:
    virtual ~TileWorker() = default;

    // How messages name it: "thread 2".
    virtual QString name() const = 0;

    // Computes the colour values (COLORREFs 0x00BBGGRR, row order, Cols x Lines) of
    // job.Area into `colours`. Returns Stopped, leaving `colours` unfinished, soon after
    // `stop` is raised (by an interrupt, or a failure elsewhere). Throws EPixelFault for
    // the tile's first pixel (in row order) whose floating-point flags were raised: the
    // run fails with the fault Direct rendering would meet first. Throws EWorkerLost
    // when it can go on no more (the tile is computed elsewhere).
    virtual TileOutcome compute(const TileJob& job, std::span<std::uint32_t> colours, const std::atomic<bool>& stop) = 0;
};
