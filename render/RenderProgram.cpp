#include "RenderProgram.h"

#include "ExactNumber.h"
#include "InterruptSignals.h"
#include "LocalTileWorker.h"
#include "ProgressDisplay.h"
#include "RenderFault.h"
#include "RenderOptions.h"
#include "TilePlan.h"
#include "TileScheduler.h"

#include "forms/PngFile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <string>

#include <unistd.h>

namespace {

constexpr int Done = 0;
constexpr int Failed = 1;
constexpr int BadArgument = 2;

int Complain(int status, const QString& message)
{
    std::fprintf(stderr, "fernol-render: %s\n", message.toLocal8Bit().constData());
    return status;
}

std::string RegionText(const PictureRegion& region)
{
    return FormatExactDouble(region.ReStart) + "," + FormatExactDouble(region.ReEnd) + ","
         + FormatExactDouble(region.ImStart);
}

} // namespace

int RunRenderProgram(const QStringList& arguments)
{
    RenderOptions options;
    try {
        options = RenderOptions::Parse(arguments);
    } catch (const EUsage& error) {
        return Complain(BadArgument, QString::fromStdString(error.what()) + QStringLiteral(" (see --help)"));
    }
    if (options.Help) {
        std::fputs(RenderOptions::HelpText().toLocal8Bit().constData(), stdout);
        return Done;
    }

    PictureRegion region;
    try {
        region = options.region();
    } catch (const ERenderFault& fault) {
        return Complain(Failed, QString::fromStdString(fault.what()) + QStringLiteral("; no file written"));
    }
    if (options.PrintRegion) {
        std::printf("%s\n", RegionText(region).c_str());
        return Done;
    }
    if (!options.Servers.isEmpty())
        return Complain(BadArgument, QStringLiteral("rendering on servers (--servers, --servers-file) is not available in this "
                                     "version yet; leave them out to render on this machine's threads"));

    InterruptSignals::install();
    forms::PngFile output(options.Out, [] { return InterruptSignals::received() != 0; });
    if (!output.open())
        return Complain(BadArgument, "--out \"" + options.Out + "\": cannot write it: " + output.errorString());

    const auto started = std::chrono::steady_clock::now();
    std::vector<Tile> tiles = CutIntoTiles(options.Columns, options.Rows);
    // A thread more than there are tiles would only wait.
    const int threads = static_cast<int>(std::min<std::size_t>(std::size_t(options.threadCount()), tiles.size()));
    RenderResult result;
    try {
        PictureCoordinates coordinates = ComputeCoordinates(region, options.Columns, options.Rows);
        TileScheduler scheduler(std::move(coordinates), options.Limit, std::move(tiles));
        const bool bar = !options.Quiet && isatty(STDERR_FILENO);
        ProgressDisplay progress(stderr, bar, std::int64_t(options.Columns) * options.Rows);
        result = scheduler.run(LocalTileWorkers(threads), [&](const RenderStatus& status) {
            progress.show(status);
            return InterruptSignals::received() == 0;
        });
        progress.show({result.PixelsDone, result.Notices});
        progress.clear();
    } catch (const ERenderFault& fault) {
        return Complain(Failed, QString::fromStdString(fault.what()) + QStringLiteral("; no file written"));
    } catch (const std::bad_alloc&) {
        return Complain(Failed, QStringLiteral("not enough memory for a %1x%2 picture").arg(options.Columns).arg(options.Rows));
    }
    const auto interrupted = [&] {
        return options.Quiet ? InterruptSignals::exitStatus()
                             : Complain(InterruptSignals::exitStatus(), QStringLiteral("interrupted; no file written"));
    };
    if (InterruptSignals::received())
        return interrupted();
    if (result.Outcome == RenderResult::Failed)
        return Complain(Failed, result.Error + QStringLiteral("; no file written"));

    if (!output.write(result.Picture)) {
        if (InterruptSignals::received())
            return interrupted();
        return Complain(Failed, "--out \"" + options.Out + "\": writing failed: " + output.errorString());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!options.Quiet)
        std::fprintf(stderr, "fernol-render: wrote %s: %dx%d, region %s, limit %d, %d thread%s, %.2f s, %s\n",
                     options.Out.toLocal8Bit().constData(), options.Columns, options.Rows, RegionText(region).c_str(),
                     options.Limit, threads, threads == 1 ? "" : "s", seconds,
                     ProgressDisplay::rateText(double(result.PixelsDone) / std::max(seconds, 1e-9)).c_str());
    return Done;
}
