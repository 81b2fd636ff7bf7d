/*
 * Carries one command line to its exit status: help and region requests are answered at once, deep
 * and batch runs are handed on, and otherwise one picture is computed and written as a PNG, with a
 * counts file on request. A step that may end the run returns an optional status, where an empty
 * one means carry on. The picture's path opens its outputs, connects the servers, moves the
 * workers into the scheduler and then writes. Interrupts are polled through InterruptSignals, both
 * between steps and from callbacks inside the long ones.
 */
#include "RenderProgram.h"

#include "BatchProgram.h"
#include "DeepRender.h"
#include "ExactNumber.h"
#include "InterruptSignals.h"
#include "PictureCounts.h"
#include "LocalTileWorker.h"
#include "ProgressDisplay.h"
#include "RemoteTileWorker.h"
#include "RenderFault.h"
#include "RenderExit.h"
#include "RenderOptions.h"
#include "TilePlan.h"
#include "TileScheduler.h"

#include "Activation.h"
#include "CountsFile.h"
#include "KernelChoice.h"
#include "image/PngFile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <optional>
#include <string>

#include <unistd.h>

using namespace RenderExit;

namespace {

// Where the picture was computed, for the summary line: "4 threads", "2 servers x 2
// jobs", "1 server x 2 jobs, 4 threads".
std::string WhereText(int servers, int jobsPerServer, int threads)
{
    std::string text;
    if (servers > 0)
        text = std::to_string(servers) + (servers == 1 ? " server x " : " servers x ") + std::to_string(jobsPerServer)
             + (jobsPerServer == 1 ? " job" : " jobs");
    // With servers and no local threads this part is dropped; without servers it is the whole
    // text, so the result is never empty.
    if (threads > 0 || servers == 0)
        text += (text.empty() ? "" : ", ") + std::to_string(threads) + (threads == 1 ? " thread" : " threads");
    return text;
}

// The outputs of one picture, opened before any work so that a name that cannot be
// written costs nothing.
struct Outputs {
    image::PngFile Png;
    image::CountsFile Counts;
};

// The servers that could be reached, each called from a thread of its own; those that
// could not are told on stderr and left out.
std::optional<int> ConnectServers(const RenderOptions& options, TileWorkers& workers)
{
    if (options.Servers.isEmpty())
        return std::nullopt;
    rpc::setClientKeyFile(options.KeyFile);
    workers.Polled = ConnectRemoteTileWorkers(
        options.Servers, options.JobsPerServer,
        [&](const QString& server, const QString& reason) {
            // The status Complain returns is dropped here: one unreachable server does not end the
            // run.
            Complain(Failed, server + QStringLiteral(": ") + reason + QStringLiteral(" (left out)"));
        },
        [] { return InterruptSignals::received() != 0; });
    // Asked before the emptiness test, since an interrupt can cut the connecting short and would
    // otherwise be reported as servers that could not be reached.
    if (InterruptSignals::received())
        return Interrupted(options.Quiet);
    // Threads is 0 unless --threads was given, and with servers named that means no local
    // computing, so nobody is left to do the work. With --threads 4 the run goes on here alone.
    if (workers.Polled.empty() && options.Threads == 0)
        return Complain(Failed, QStringLiteral("no server could be reached; no file written"));
    return std::nullopt;
}

// The picture computed by the workers and this machine's threads, with the progress
// bar on a terminal.
RenderResult ComputePicture(const RenderOptions& options, const PictureRegion& region, TileWorkers workers,
                            int& threads)
{
    std::vector<Tile> tiles = CutIntoTiles(options.Columns, options.Rows);
    // With servers this machine computes only when asked to; a thread more than there
    // are tiles would only wait.
    const int wanted = options.Servers.isEmpty() ? options.threadCount() : options.Threads;
    // Handed back through the reference so that the summary names the threads really used: 8
    // wanted for 6 tiles gives 6. It must be worked out before `tiles` is moved into the
    // scheduler.
    threads = static_cast<int>(std::min<std::size_t>(std::size_t(wanted), tiles.size()));
    workers.OnThreads = LocalTileWorkers(threads);
    PictureCoordinates coordinates = ComputeCoordinates(region, options.Columns, options.Rows);
    TileScheduler scheduler(std::move(coordinates), options.Limit, std::move(tiles));
    const bool bar = !options.Quiet && isatty(STDERR_FILENO);
    // Widened before multiplying: 50000 x 50000 is 2,500,000,000 pixels, more than 32 signed bits
    // hold.
    ProgressDisplay progress(stderr, bar, std::int64_t(options.Columns) * options.Rows);
    // The callback both draws the progress and carries the interrupt: it returns false once a
    // signal has been received.
    RenderResult result = scheduler.run(std::move(workers), [&](const RenderStatus& status) {
        progress.show(status);
        return InterruptSignals::received() == 0;
    });
    // Shows the final pixel count and notices from the result itself, whatever the last callback
    // reported, before the bar is cleared.
    progress.show({result.PixelsDone, result.Notices});
    progress.clear();
    return result;
}

// The counts, then the PNG, each renamed into place only once both are written.
std::optional<int> WriteOutputs(const RenderOptions& options, const QImage& picture, Outputs& outputs)
{
    const bool counts = !options.Counts.isEmpty();
    // A lambda, so the error text is read at the moment of failure; writing and committing share
    // it.
    const auto countsFailed = [&] {
        return Complain(Failed, "--counts \"" + options.Counts + "\": writing failed: " + outputs.Counts.errorString());
    };
    if (counts && !outputs.Counts.write(CountsOfPicture(picture, options.Limit), options.Columns, options.Rows))
        return countsFailed();
    if (!outputs.Png.write(picture)) {
        // The PNG writer polls the same signal, so its failure may be the interrupt itself, which
        // has an exit status of its own.
        if (InterruptSignals::received())
            return Interrupted(options.Quiet);
        return Complain(Failed, "--out \"" + options.Out + "\": writing failed: " + outputs.Png.errorString());
    }
    if (counts && !outputs.Counts.commit())
        return countsFailed();
    return std::nullopt;
}

int RenderPicture(const RenderOptions& options, const PictureRegion& region)
{
    InterruptSignals::install();
    Outputs outputs{image::PngFile(options.Out, [] { return InterruptSignals::received() != 0; }),
                    image::CountsFile(options.Counts)};
    // A name that cannot be opened counts as a bad argument, status 2, while a later failure to
    // write is status 1.
    if (!outputs.Png.open())
        return Complain(BadArgument, "--out \"" + options.Out + "\": cannot write it: " + outputs.Png.errorString());
    if (!options.Counts.isEmpty() && !outputs.Counts.open())
        return Complain(BadArgument, "--counts \"" + options.Counts + "\": cannot write it: " + outputs.Counts.errorString());

    TileWorkers workers;
    if (const std::optional<int> status = ConnectServers(options, workers))
        return *status;
    // Counted now because `workers` is moved from below.
    const int servers = KinCount(workers.Polled);
    // Started after connecting, so the time and rate in the summary leave that out but include
    // writing the files.
    const auto started = std::chrono::steady_clock::now();
    int threads = 0;
    RenderResult result;
    try {
        result = ComputePicture(options, region, std::move(workers), threads);
    } catch (const ERenderFault& fault) {
        return Complain(Failed, QString::fromStdString(fault.what()) + QStringLiteral("; no file written"));
    } catch (const std::bad_alloc&) {
        return Complain(Failed, QStringLiteral("not enough memory for a %1x%2 picture").arg(options.Columns).arg(options.Rows));
    }
    // Comes before the outcome is looked at: an interrupted picture may be incomplete and must not
    // reach WriteOutputs.
    if (InterruptSignals::received())
        return Interrupted(options.Quiet);
    if (result.Outcome == RenderResult::Failed)
        return Complain(Failed, result.Error + QStringLiteral("; no file written"));
    if (const std::optional<int> status = WriteOutputs(options, result.Picture, outputs))
        return *status;

    // The rate below divides by at least 1e-9 s, so a run too short for the clock does not divide
    // by zero.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!options.Quiet)
        std::fprintf(stderr, "fernol-render: wrote %s: %dx%d, region %s, limit %d, %s, %.2f s, %s\n",
                     options.Out.toLocal8Bit().constData(), options.Columns, options.Rows, RegionText(region).c_str(),
                     options.Limit, WhereText(servers, options.JobsPerServer, threads).c_str(), seconds,
                     ProgressDisplay::rateText(double(result.PixelsDone) / std::max(seconds, 1e-9)).c_str());
    return Done;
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
    // Deep rendering takes the whole options and returns its own status, so batch mode,
    // --print-region and the kernel check below do not apply to it.
    if (options.Deep.On)
        return RunDeepRender(options);
    if (const std::optional<int> status = RunBatchMode(options))
        return *status;

    PictureRegion region;
    // Arguments that parsed well can still fault when the region is worked out from a centre; that
    // is status 1, not 2.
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
        // Called for its exception alone. Standing after the --print-region exit, it lets a region
        // be printed even where the chosen kernel cannot run.
        ActiveKernel();
    } catch (const EKernelChoice& error) {
        return Complain(BadArgument, QString::fromStdString(error.what()));
    }
    return RenderPicture(options, region);
}
