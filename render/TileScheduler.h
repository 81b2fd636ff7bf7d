#pragma once

#include "PictureRegion.h"
#include "PolledTileWorker.h"
#include "Tile.h"
#include "TileWorker.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// What a run has done so far, as the scheduler reports it while the run goes on.
struct RenderStatus {
    std::int64_t PixelsDone = 0;
    QStringList Notices; // new since the last report: workers lost, their tiles given on
};

// Where a run computes: each worker of OnThreads on a thread of its own, the polled
// ones of each group on their group's thread. All take their tiles from the same queue.
struct TileWorkers {
    TileWorkers() = default;
    TileWorkers(std::vector<std::unique_ptr<TileWorker>> onThreads) : OnThreads(std::move(onThreads)) {}

    std::vector<std::unique_ptr<TileWorker>> OnThreads;
    std::vector<PolledGroup> Polled;
};

struct RenderResult {
    enum End { Completed, Stopped, Failed };
    End Outcome = Completed;
    QString Error;        // why it failed
    QImage Picture;       // Format_RGB32, whole when Completed
    std::int64_t PixelsDone = 0;
    QStringList Notices;  // the ones no report carried any more
    std::vector<std::int32_t> Counts; // the raw counts where the mode keeps them (--deep); else read from Picture
};

// Computes a picture tile by tile on a set of workers, handing the next tile to
// whichever is free, cut to the size the worker asks for. A lost worker's tile goes
// back to the front of the queue, and its loss is told once for all the workers of its
// name; the run fails when no worker is left, and stops when the caller's report
// callback says so. Once no tile waits, a worker left idle is also given a tile that a
// polled worker of another kin holds (each tile at most twice): the first result is painted, the
// other dropped, and both are the same pixels. When pixels fault, the run fails with
// the fault of the first of them in row order, as Direct rendering would: the tiles
// that may hold an earlier pixel are still computed, the others no more. Colours are
// painted as the window paints them.
class TileScheduler {
public:
    TileScheduler(PictureCoordinates coordinates, std::int32_t limit, std::vector<Tile> tiles);

    // Waits on the calling thread, calling `report` about every `period` with what has
    // been done; a report that returns false stops the workers. When the run ends,
    // every polled worker still holding a tile is stopped, and all of them are
    // destroyed on their group's thread. A thread that does not end within `grace`
    // (deep in one pixel, or in a call to a server that does not answer) is left to
    // end by itself; nothing of the result is touched by it any more. Throws
    // std::bad_alloc when the picture does not fit in memory.
    RenderResult run(TileWorkers workers,
                     const std::function<bool(const RenderStatus&)>& report,
                     std::chrono::milliseconds period = std::chrono::milliseconds(100),
                     std::chrono::milliseconds grace = std::chrono::milliseconds(250));

private:
    struct State;
    struct Handed;
    struct Polled;
    struct Launched {
        std::vector<std::thread> Threads;
        std::vector<std::unique_ptr<CallThread>> CallThreads;
    };
    static void prepare(State& state, const TileWorkers& workers);
    static Launched launch(const std::shared_ptr<State>& shared, TileWorkers& workers);
    static RenderResult awaitEnd(State& state, const std::function<bool(const RenderStatus&)>& report,
                                 std::chrono::milliseconds period, std::chrono::milliseconds grace);
    static void release(Launched& launched, bool allEnded, std::chrono::milliseconds grace);
    static void workOn(State& state, TileWorker& worker, int group);
    static void driveGroup(State& state, std::vector<std::unique_ptr<PolledTileWorker>>& workers, int group);
    static void drive(State& state, Polled& polled, int group);
    static void retire(Polled& polled);
    std::shared_ptr<State> state_;
};
