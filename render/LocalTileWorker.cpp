/*
 * Adapts ComputeTile to the TileWorker interface; a worker holds nothing but its number, which
 * serves only for its name.
 */
#include "LocalTileWorker.h"

#include "TileComputation.h"

QString LocalTileWorker::name() const
{
    return QStringLiteral("thread %1").arg(number_);
}

TileOutcome LocalTileWorker::compute(const TileJob& job, std::span<std::uint32_t> colours, const std::atomic<bool>& stop)
{
    return ComputeTile(job, colours, stop);
}

std::vector<std::unique_ptr<TileWorker>> LocalTileWorkers(int count)
{
    std::vector<std::unique_ptr<TileWorker>> workers;
    // Counts from 1 for the names; a count of 0 or less yields an empty list.
    for (int k = 1; k <= count; ++k)
        workers.push_back(std::make_unique<LocalTileWorker>(k));
    return workers;
}
