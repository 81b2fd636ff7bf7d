/*
 * Compares how fast one fixed picture is computed by local threads and by calculation servers. Run
 * parses the options and passes Measure to RunMeasure, where an exception becomes an error line
 * and exit code 1. Measure starts four servers before it times anything, then sends four setups
 * through FastestRender, with one reference image shared between them so that a differing picture
 * ends the benchmark. The ratios printed last are taken from the collected times by position.
 */
#include "Subcommand.h"

#include "BenchServers.h"
#include "RenderRuns.h"
#include "RunMeasure.h"

#include "TilePlan.h"

#include <QBuffer>
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* Help =
    "Usage: fernol-bench render [--repeat N] [--limit N] [--jobs N] [--server PATH]\n"
    "Times fernol-render's computation of a 2000 x 1500 picture of the home view\n"
    "(-2.267,1,-1.125, limit 1000 or N) as fernol-render cuts it, on 1 and on 4\n"
    "threads of this machine, then on 1 and on 4 calculation servers with N\n"
    "calculators each (--jobs, default 2 as fernol-render's): the coordinates, the\n"
    "tiles and the painted picture, without the PNG (written on one thread; its time\n"
    "is printed apart). Four real FernolServ processes are started, each by hand on\n"
    "its own free loopback port (TLS with one fresh access key), and killed at the\n"
    "end; a server run's time leaves out creating its calculators. Every picture must\n"
    "equal the first, or the benchmark fails. Each is run N times (--repeat, default\n"
    "1) and the fastest run counts, as the machine may be shared. Printed: the\n"
    "speedups 'server/thread: VALUE' of 1 server over 1 thread and of 4 servers\n"
    "over 4 threads (1 when a server core does what a local one does), and last\n"
    "'ratio: VALUE' = 4 servers over 1 server (4 or more cores give at most 4).\n"
    "--server PATH runs that FernolServ instead of the one built with this program.\n";

constexpr std::int32_t Columns = BenchColumns;
constexpr std::int32_t Rows = BenchRows;

struct Setup {
    const char* name;
    BenchWorkers workers;
};

int Measure(long repeat, std::int32_t limit, int jobs, const QString& serverPath)
{
    BenchServers servers(serverPath);
    servers.start(4);
    const QStringList machines = servers.machines();
    // The order is a rule: the ratios below read best[0] to best[3] as 1 thread, 4 threads, 1
    // server and 4 servers. mid(0, 1) picks the first machine alone, so the other three servers
    // are up but unused in that setup.
    const std::vector<Setup> setups{{"1 thread", LocalThreads(1)},
                                    {"4 threads", LocalThreads(4)},
                                    {"1 server", Servers(machines.mid(0, 1), jobs)},
                                    {"4 servers", Servers(machines, jobs)}};

    std::printf("picture: %d x %d pixels, home view, limit %d, tiles of %d x %d on threads, cut by cost on servers; "
                "%u cores here; servers with %d "
                "calculators each\n",
                Columns, Rows, limit, TileSide, TileSide, std::thread::hardware_concurrency(), jobs);
    std::vector<double> best;
    QImage reference;
    for (const Setup& setup : setups) {
        best.push_back(FastestRender(setup.name, setup.workers, limit, repeat, reference));
        // 2000 x 1500 is 3,000,000 pixels, so a fastest run of 1.5 s prints 2.00 Mpx/s.
        std::printf("%s: %.3f s (%.2f Mpx/s)\n", setup.name, best.back(), double(Columns) * Rows / best.back() / 1e6);
    }

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    const auto start = Clock::now();
    // Encoding goes to memory, so disk speed stays out of the figure. The reference holds a
    // picture by now, as FastestRender either sets it on the first run or throws.
    reference.save(&buffer, "png");
    std::printf("PNG: %.3f s, %lld bytes\n", std::chrono::duration<double>(Clock::now() - start).count(),
                static_cast<long long>(png.size()));
    // Throughput of the servers against as many threads of this machine, and of four
    // servers against one.
    std::printf("threads: %.3f (4 threads / 1 thread)\n", best[0] / best[1]);
    // These are times, so the baseline stands on top: 8 s on a thread against 10 s on a server
    // gives 0.800, and a higher value means faster servers.
    std::printf("server/thread: %.3f (1 server / 1 thread)\n", best[0] / best[2]);
    std::printf("server/thread: %.3f (4 servers / 4 threads)\n", best[1] / best[3]);
    std::printf("ratio: %.3f\n", best[2] / best[3]);
    return 0;
}

int Run(int argc, char** argv)
{
    RenderBenchOptions options;
    if (!ParseRenderBenchOptions(argc, argv, options))
        return 2;
    return RunMeasure<QCoreApplication>(argv[0], "render", [&] {
        // The casts lose nothing, because the option table caps the limit at 2147483647 and the
        // jobs at 20.
        return Measure(options.Repeat, std::int32_t(options.Limit), int(options.Jobs), options.ServerPath);
    });
}

} // namespace

const Subcommand RenderBench{"render", "fernol-render's picture on 1 and 4 threads and on 1 and 4 servers", Help, Run};
