#include "RenderProgram.h"

#include "ExactNumber.h"
#include "InterruptSignals.h"
#include "LocalTileWorker.h"
#include "ProgressDisplay.h"
#include "RemoteTileWorker.h"
#include "RenderFault.h"
#include "RenderOptions.h"
#include "TilePlan.h"
#include "TileScheduler.h"

#include "Activation.h"
#include "KernelChoice.h"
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

// Where the picture was computed, for the summary line: "4 threads", "2 servers x 2
// jobs", "1 server x 2 jobs, 4 threads".
std::string WhereText(int servers, int jobsPerServer, int threads)
{
    std::string text;
    if (servers > 0)
        text = std::to_string(servers) + (servers == 1 ? " server x " : " servers x ") + std::to_string(jobsPerServer)
             + (jobsPerServer == 1 ? " job" : " jobs");
    if (threads > 0 || servers == 0)
        text += (text.empty() ? "" : ", ") + std::to_string(threads) + (threads == 1 ? " thread" : " threads");
    return text;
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
        std::printf("\n%s", KernelHelpLine().c_str());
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
    // A kernel that cannot run is a bad setting, known before any work.
    try {
        ActiveKernel();
    } catch (const EKernelChoice& error) {
        return Complain(BadArgument, QString::fromStdString(error.what()));
    }

    InterruptSignals::install();
    forms::PngFile output(options.Out, [] { return InterruptSignals::received() != 0; });
    if (!output.open())
        return Complain(BadArgument, "--out \"" + options.Out + "\": cannot write it: " + output.errorString());

    const auto interrupted = [&] {
        return options.Quiet ? InterruptSignals::exitStatus()
                             : Complain(InterruptSignals::exitStatus(), QStringLiteral("interrupted; no file written"));
    };
    TileWorkers workers;
    int servers = 0;
    if (!options.Servers.isEmpty()) {
        rpc::setClientKeyFile(options.KeyFile);
        workers.Polled = ConnectRemoteTileWorkers(
            options.Servers, options.JobsPerServer,
            [&](const QString& server, const QString& reason) {
                Complain(Failed, server + QStringLiteral(": ") + reason + QStringLiteral(" (left out)"));
            },
            [] { return InterruptSignals::received() != 0; });
        if (InterruptSignals::received())
            return interrupted();
        servers = KinCount(workers.Polled);
        if (servers == 0 && options.Threads == 0)
            return Complain(Failed, QStringLiteral("no server could be reached; no file written"));
    }

    const auto started = std::chrono::steady_clock::now();
    std::vector<Tile> tiles = CutIntoTiles(options.Columns, options.Rows);
    // With servers this machine computes only when asked to; a thread more than there
    // are tiles would only wait.
    const int wanted = options.Servers.isEmpty() ? options.threadCount() : options.Threads;
    const int threads = static_cast<int>(std::min<std::size_t>(std::size_t(wanted), tiles.size()));
    workers.OnThreads = LocalTileWorkers(threads);
    RenderResult result;
    try {
        PictureCoordinates coordinates = ComputeCoordinates(region, options.Columns, options.Rows);
        TileScheduler scheduler(std::move(coordinates), options.Limit, std::move(tiles));
        const bool bar = !options.Quiet && isatty(STDERR_FILENO);
        ProgressDisplay progress(stderr, bar, std::int64_t(options.Columns) * options.Rows);
        result = scheduler.run(std::move(workers), [&](const RenderStatus& status) {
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
        std::fprintf(stderr, "fernol-render: wrote %s: %dx%d, region %s, limit %d, %s, %.2f s, %s\n",
                     options.Out.toLocal8Bit().constData(), options.Columns, options.Rows, RegionText(region).c_str(),
                     options.Limit, WhereText(servers, options.JobsPerServer, threads).c_str(), seconds,
                     ProgressDisplay::rateText(double(result.PixelsDone) / std::max(seconds, 1e-9)).c_str());
    return Done;
}
