/*
 * Renders one picture on this machine's threads and settles how many threads a batch share uses.
 */
#include "LocalRender.h"

#include "ExactNumber.h"
#include "InterruptSignals.h"
#include "LocalTileWorker.h"
#include "TilePlan.h"

#include <algorithm>

RenderResult RenderOnThreads(PictureCoordinates coordinates, std::int32_t limit, int threads)
{
    // Both sizes are read before coordinates is moved into the scheduler.
    const auto columns = static_cast<std::int32_t>(coordinates.Re.size() - 1);
    const auto rows = static_cast<std::int32_t>(coordinates.Im.size() - 1);
    std::vector<Tile> tiles = CutIntoTiles(columns, rows);
    // Keeps the count between 1 and the number of tiles, as a further thread would have no tile to
    // compute.
    threads = static_cast<int>(std::min<std::size_t>(std::size_t(std::max(threads, 1)), tiles.size()));
    TileWorkers workers(LocalTileWorkers(threads));
    TileScheduler scheduler(std::move(coordinates), limit, std::move(tiles));
    return scheduler.run(std::move(workers), [](const RenderStatus&) { return InterruptSignals::received() == 0; });
}

int BatchThreadCount(int threadsGiven, int coresOfThisProcess)
{
    if (threadsGiven > 0)
        return threadsGiven;
    // A variable that is unset, malformed or outside 1..4096 falls back to the process's cores.
    const ParsedWholeNumber cpus = ParseWholeNumber(qEnvironmentVariable("SLURM_CPUS_PER_TASK").toStdString(), 1, 4096);
    return cpus.problem == NumberProblem::None ? int(cpus.value) : coresOfThisProcess;
}
