/*
 * Holds what the render benchmarks share: where to compute, how to time it and which options to
 * take. LocalThreads and Servers return factories instead of workers, because a run uses up its
 * workers and FastestRender calls the factory again for the next. FastestRender keeps that
 * creation outside the clock and checks each picture against the caller's reference, which carries
 * over from one call to the next.
 */
#include "RenderRuns.h"

#include "BenchOptions.h"
#include "BenchServers.h"

#include "LocalTileWorker.h"
#include "PictureRegion.h"
#include "RemoteTileWorker.h"
#include "TilePlan.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

PictureRegion DeepBenchRegion()
{
    return RegionAroundCenter(-0.743643887037151, 0.131825904205330, 1e-12, BenchColumns, BenchRows);
}

BenchWorkers LocalThreads(int count)
{
    return [count] { return TileWorkers(LocalTileWorkers(count)); };
}

BenchWorkers Servers(QStringList machines, int jobs)
{
    // Captured by value, since the factory is called after this function has returned and its
    // parameters are gone.
    return [machines, jobs] {
        TileWorkers workers;
        workers.Polled = ConnectRemoteTileWorkers(
            machines, jobs,
            [](const QString& server, const QString& reason) {
                // Throwing here stops the benchmark at the first server reported as failing;
                // otherwise a time could be taken on fewer calculators than the printed figures
                // claim.
                throw EBenchError((server + QStringLiteral(": ") + reason).toStdString());
            },
            [] { return false; });
        return workers;
    };
}

double FastestRender(const char* name, const BenchWorkers& workers, std::int32_t limit, long repeat,
                     QImage& reference, const std::function<bool()>& goOn, const PictureRegion& region)
{
    using Clock = std::chrono::steady_clock;
    double fastest = 0;
    for (long r = 0; r < repeat; ++r) {
        // Made before the clock starts, so connecting to servers is not timed. The scheduler takes
        // the workers by move, which is why each run needs new ones.
        TileWorkers ready = workers();
        const auto start = Clock::now();
        // Computing the coordinates and cutting the tiles lie inside the timed span.
        TileScheduler scheduler(ComputeCoordinates(region, BenchColumns, BenchRows), limit,
                                CutIntoTiles(BenchColumns, BenchRows));
        RenderResult result = scheduler.run(std::move(ready), [&](const RenderStatus&) { return goOn(); });
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Tested ahead of the general failure, so that an interruption is not reported as a
        // rendering that did not complete.
        if (result.Outcome == RenderResult::Stopped)
            throw EBenchError(std::string(name) + ": interrupted; what the benchmark made is removed");
        if (result.Outcome != RenderResult::Completed)
            throw EBenchError(std::string(name) + ": the rendering did not complete"
                              + (result.Error.isEmpty() ? std::string() : ": " + result.Error.toStdString()));
        // A null image means no run has finished yet. Later pictures are compared by content, not
        // by identity.
        if (reference.isNull())
            reference = result.Picture;
        else if (result.Picture != reference)
            throw EBenchError(std::string(name) + " gave another picture than the first run");
        // The first run replaces the initial 0, which std::min would otherwise keep. Times of 2.1,
        // 1.9 and 2.0 s return 1.9.
        fastest = r == 0 ? seconds : std::min(fastest, seconds);
    }
    return fastest;
}

bool ParseRenderBenchOptions(int argc, char** argv, RenderBenchOptions& options, QString* view)
{
    // The numbers are the lowest and highest values taken. The cap on --limit is the largest
    // std::int32_t, which callers rely on when they narrow it, and the lowest --repeat of 1 means
    // at least one run.
    const BenchOption common[] = {{"--repeat", &options.Repeat, 1, 100},
                                  {"--limit", &options.Limit, 1, 2147483647},
                                  {"--jobs", &options.Jobs, 1, 20},
                                  {.name = "--server", .path = &options.ServerPath}};
    // --view is offered just where the caller passes a place to store it.
    const bool parsed = view ? ParseBenchOptions(argc, argv, {common[0], common[1], common[2], common[3],
                                                              {.name = "--view", .path = view}})
                             : ParseBenchOptions(argc, argv, {common[0], common[1], common[2], common[3]});
    if (!parsed)
        return false;
    if (view && *view != QLatin1String("home") && *view != QLatin1String("deep")) {
        std::fprintf(stderr, "%s: --view takes home or deep\n", argv[0]);
        return false;
    }
    return true;
}
