/*
 * Times one strip job sent to a real server process against the same job computed by the kernel in
 * this process. The options choose the view and limit, which become a single job that both sides
 * receive unchanged. An untimed first pass counts the iterations, sets the deadline, and finds a
 * first estimate of the server's computing time, which decides when later polling begins. Each
 * round then times the plain loop, the batched kernel and the server, and stops the benchmark at
 * the first pixel that differs. The medians come last, split by phase.
 */
#include "Subcommand.h"

#include "BenchOptions.h"
#include "RunMeasure.h"
#include "BenchServers.h"
#include "ServerJob.h"
#include "Statistics.h"
#include "StripKernel.h"

#include "KernelChoice.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The defaults, the two limits and the 80 % named here are written separately in run and measure,
// so a change there needs one here too.
constexpr const char* Help =
    "Usage: fernol-bench engine [--repeat N] [--poll-interval US] [--limit N] [--view home|deep]\n"
    "                           [--server PATH]\n"
    "Times the server's calculation engine against the bare escape-time kernel on one\n"
    "strip of a whole view of 425 x 305 pixels: the home view (limit 250 or N), or with\n"
    "--view deep a view 1e-12 wide on the boundary in the seahorse valley, centred on\n"
    "-0.743643887037151 + 0.131825904205330i, where nearly every pixel escapes after\n"
    "hundreds to thousands of passes (limit 5000 or N).\n"
    "The kernel runs in this process on the engine's points (x0 in extended precision,\n"
    "then repeated addition per column and per row) and stores the colours in a\n"
    "buffer: the batched kernel the server uses (FERNOL_KERNEL's, or the best this\n"
    "processor runs; every point pushed, one run), and the plain loop for comparison.\n"
    "The server is a real FernolServ started on a free loopback\n"
    "port with a fresh access key, in a private registry and runtime folder, and killed\n"
    "at the end; the job goes through the contract: SetAll with the 52-byte block,\n"
    "StartCalc, CurLine gets until the job is complete, Calculating, StopCalc and\n"
    "VPixels. The gets begin at 80 % of the shortest time a job has taken so far (at\n"
    "once in the warm-up run) and come every US microseconds (default 200) from there:\n"
    "the end is seen within about that, and polls do not crowd the job. Its pixels\n"
    "must equal the kernel's, or the benchmark fails.\n"
    "Each is run N times (default 5) after one warm-up run; the medians are printed,\n"
    "the server's split into its phases, the computing phase against the kernel, and\n"
    "last 'ratio: VALUE' = server (every phase) / batched kernel.\n"
    "--server PATH runs that FernolServ instead of the one built with this program.\n";

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The first pixel where the server and the kernel differ, or -1.
long firstDifference(const std::vector<std::int32_t>& server, const std::vector<std::int32_t>& kernel)
{
    // The kernel's size sets the range. A server buffer that is too short gives the index of its
    // first missing pixel, so a cut-off result counts as a difference instead of being read past
    // its end.
    for (std::size_t i = 0; i < kernel.size(); ++i) {
        if (i >= server.size() || server[i] != kernel[i])
            return long(i);
    }
    return -1;
}

int measure(long repeat, std::chrono::microseconds pollInterval, const char* viewName, const CalcParams& job,
            const QString& serverPath)
{
    std::vector<std::int32_t> kernelColours, serverColours;

    BenchServers servers(serverPath);
    servers.start(1);
    // Declared after servers, so the calculation object is released before servers is destroyed,
    // on an exception as well.
    const SafeFernolCalc calc(servers.create(0));

    // This run supplies the iteration count used for both kernels' time per iteration. Its
    // duration also sets the deadline, so nothing slow may come between here and that line: 0.05 s
    // gives 10 + 2 = 12 s, as the cast to long cuts 2.5 to 2.
    auto kernelStart = Clock::now();
    const long long iterations = ComputeStrip(job, kernelColours);
    // A job that takes fifty times the plain loop's time has gone wrong.
    const auto deadline = std::chrono::seconds(10 + long(50 * secondsSince(kernelStart)));
    // The empty first-poll time is zero, so polling starts at once: no job has been timed yet. Its
    // computing time seeds shortest.
    const ServerJobTimes warm = RunServerJob(calc, job, {}, pollInterval, deadline, serverColours);
    auto shortest = std::chrono::duration<double>(warm.compute);
    std::vector<std::int32_t> batchedColours;
    // Checked once before the rounds, so that the server's pixels need comparing with the plain
    // loop's only.
    ComputeStripBatched(job, batchedColours);
    if (batchedColours != kernelColours)
        throw EBenchError("the batched kernel's pixels differ from the plain loop's");

    std::vector<double> plain, kernel, total, setup, compute, result;
    std::vector<double> polls;
    for (long r = 0; r < repeat; ++r) {
        kernelStart = Clock::now();
        ComputeStrip(job, kernelColours);
        plain.push_back(secondsSince(kernelStart));
        kernelStart = Clock::now();
        ComputeStripBatched(job, batchedColours);
        kernel.push_back(secondsSince(kernelStart));

        // Polling starts late so that gets do not disturb the computation: if the shortest job
        // took 10 ms, the first get comes after 8000 us. As shortest can only fall, this wait
        // never grows from round to round, and one slow job cannot delay later polls.
        const auto firstPoll = std::chrono::duration_cast<std::chrono::microseconds>(0.8 * shortest);
        const ServerJobTimes t = RunServerJob(calc, job, firstPoll, pollInterval, deadline, serverColours);
        shortest = std::min(shortest, std::chrono::duration<double>(t.compute));
        total.push_back(t.total());
        setup.push_back(t.setup);
        compute.push_back(t.compute);
        result.push_back(t.result);
        // The count is kept as a double so that it can go through Median like the times.
        polls.push_back(t.polls);

        // Index 0 is a real difference, so only -1 means equal. The index splits into column and
        // row by the job's width: with 425 columns, 853 is pixel (3, 2). A pixel the server did
        // not deliver is printed as 0.
        if (const long i = firstDifference(serverColours, kernelColours); i >= 0) {
            std::fprintf(stderr,
                         "fernol-bench engine: the server's pixel (%ld, %ld) is %d, the kernel's %d\n",
                         i % job.Cols, i / job.Cols, i < long(serverColours.size()) ? serverColours[std::size_t(i)] : 0,
                         kernelColours[std::size_t(i)]);
            return 1;
        }
    }

    const double k = Median(kernel);
    // The median of the whole-job times, not the sum of the phases' medians. Each phase's median
    // may come from a different run, so the printed phases need not add up to this figure.
    const double s = Median(total);
    const double pixels = double(job.Cols) * job.Lines;
    std::printf("view: %s, %d x %d pixels, limit %d, %lld iterations, %ld runs each, polls every %lld us near the end\n",
                viewName, job.Cols, job.Lines, job.IterMax, iterations, repeat, (long long)pollInterval.count());
    std::printf("plain loop: %.3f ms (%.3f ns per iteration)\n", Median(plain) * 1e3,
                Median(plain) * 1e9 / double(iterations));
    std::printf("kernel (%s): %.3f ms (%.3f ns per iteration)\n", ActiveKernel().name, k * 1e3,
                k * 1e9 / double(iterations));
    std::printf("server: %.3f ms (SetAll and StartCalc %.3f ms, until complete %.3f ms, StopCalc and VPixels "
                "%.3f ms, %.0f polls)\n",
                s * 1e3, Median(setup) * 1e3, Median(compute) * 1e3, Median(result) * 1e3, Median(polls));
    // Unlike the next figure, this one covers setup and result transfer too, less the batched
    // kernel's time.
    std::printf("server's own cost per pixel: %.1f ns\n", (s - k) * 1e9 / pixels);
    std::printf("computing phase / kernel: %.3f\n", Median(compute) / k);
    std::printf("pixels: the server's equal the kernel's\n");
    std::printf("ratio: %.3f\n", s / k);
    return 0;
}

int run(int argc, char** argv)
{
    long repeat = 5;
    long pollUs = 200;
    // The option accepts 1 or more, so 0 can only mean that no limit was given.
    long limit = 0;
    QString view = QStringLiteral("home");
    QString serverPath;
    if (!ParseBenchOptions(argc, argv,
                           {{"--repeat", &repeat, 1, 1000},
                            {"--poll-interval", &pollUs, 0, 1000000},
                            {"--limit", &limit, 1, 100000},
                            {.name = "--view", .path = &view},
                            {.name = "--server", .path = &serverPath}}))
        return 2;
    // The view's name arrives as free text, so it is checked here, before any server is started.
    if (view != QLatin1String("home") && view != QLatin1String("deep")) {
        std::fprintf(stderr, "fernol-bench engine: --view takes home or deep\n");
        return 2;
    }
    const bool deep = view == QLatin1String("deep");
    // A given limit wins for either view: --limit 1000 gives 1000, while without it deep takes
    // 5000 and home 250.
    const std::int32_t jobLimit = std::int32_t(limit > 0 ? limit : deep ? 5000 : 250);
    const CalcParams job = deep ? DeepViewJob(jobLimit) : HomeViewJob(jobLimit);

    // No window is needed here, so the core application is enough. The lambda refers to run's
    // locals and must be called before run returns.
    return RunMeasure<QCoreApplication>(argv[0], "engine", [&] { return measure(repeat, std::chrono::microseconds(pollUs), deep ? "deep" : "home", job, serverPath); });
}

} // namespace

const Subcommand EngineBench{"engine", "The server's engine through the contract against the bare kernel", Help, run};
