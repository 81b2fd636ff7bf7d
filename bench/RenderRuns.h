#pragma once

#include "PictureRegion.h"
#include "TileScheduler.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// The picture fernol-render's benchmarks compute: 2000 x 1500 pixels of the home view
// (or of another region), cut as fernol-render cuts it.
inline constexpr std::int32_t BenchColumns = 2000;
inline constexpr std::int32_t BenchRows = 1500;

// The deep view of the engine's benchmark at the benchmarks' picture size: 1e-12 wide on
// the boundary in the seahorse valley, where nearly every pixel escapes after hundreds
// to thousands of passes.
PictureRegion DeepBenchRegion();

// Where a run computes, made anew for every run.
using BenchWorkers = std::function<TileWorkers()>;
BenchWorkers LocalThreads(int count);
// `jobs` calculators on each of `machines`; a server that cannot be reached fails the
// benchmark.
BenchWorkers Servers(QStringList machines, int jobs);

// The fastest of `repeat` runs on `workers`, in seconds: the coordinates, the tiles and
// the painted picture of `region`, without making the workers. Every picture must equal
// `reference`, which the first run sets when it is null. A run stops, failing the
// benchmark, once `goOn` says no.
double FastestRender(const char* name, const BenchWorkers& workers, std::int32_t limit, long repeat,
                     QImage& reference, const std::function<bool()>& goOn = [] { return true; },
                     const PictureRegion& region = PictureRegion{});

// The options fernol-render's benchmarks take: --repeat, --limit, --jobs, --server, and
// --view (home or deep) where `view` is given.
struct RenderBenchOptions {
    long Repeat = 1;
    long Limit = 1000;
    long Jobs = 2;
    QString ServerPath;
};
bool ParseRenderBenchOptions(int argc, char** argv, RenderBenchOptions& options, QString* view = nullptr);
