#include "Subcommand.h"

#include "BenchOptions.h"
#include "DeepViews.h"

#include "DeepPicture.h"
#include "EscapeBatch.h"
#include "KernelChoice.h"
#include "NextCoordinate.h"
#include "PixelStep.h"
#include "PlainCount.h"
#include "RegionMath.h"

#include <ctime>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* Help =
    "Usage: fernol-bench deep [--check] [--columns N] [--rows N] [--limit N]\n"
    "Times fernol-render --deep's engine on two views beside minibrots near i (their\n"
    "centres 19 and 10 widths right of the nuclei of periods 133 and 399), 1e-100 and\n"
    "1e-300 wide (1280 x 720 pixels, limit 100000 unless told otherwise), on 1 and 4\n"
    "threads: the reference orbit's time (with its skip tables), the share of the\n"
    "iterations the tables stepped over, the wall time, the speed-up of 4 threads, and\n"
    "ns per counted iteration per core (the processor time of all threads / the sum of\n"
    "the counts, so that a loaded machine does not blur it). It then times the exact\n"
    "normal kernel in use on fernol-bench kernel's deep view (64 x 48, 1e-12 wide\n"
    "around -0.743643887037151 + 0.131825904205330i, limit 5000), in processor ns per\n"
    "iteration, best of three.\n"
    "Last 'ratio: VALUE' = that kernel's ns per iteration / the deep mode's ns per\n"
    "counted iteration on one thread at 1e-100.\n"
    "--check compares instead, on a lattice of 24 x 14 pixels of each view (the two\n"
    "above, the period-133 minibrot in a view 1e-98 wide, a noisy view 1e-20 wide and\n"
    "views 1e-20, 1e-60, 1e-300 and 1e-1000 wide at the boundary points i and -2,\n"
    "limits 10000 to 1000000), the deep counts with plain MPFR iteration at\n"
    "twice the reference's precision: the share of equal counts and the pairs of\n"
    "neighbouring lattice pixels that both differ; last 'ratio: VALUE' = the smallest\n"
    "share of equal counts.\n";

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// This process's processor time, all its threads together: on a loaded machine the
// cost per iteration that wall time would blur.
double CpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

struct BenchView {
    const char* name;
    std::string re, im, width;
    std::int32_t limit;
};

std::string Zeros(int count)
{
    return std::string(std::size_t(count), '0');
}

// The views of the timing, 19 and 10 widths right of the nuclei: in the decorations
// around the minibrots.
std::string Beside133()
{
    return deepviews::Shifted(deepviews::Re133, 19, "1e-100", 480);
}

std::string Beside399()
{
    return deepviews::Shifted(deepviews::Re399, 10, "1e-300", 1150);
}

// The exact kernel in use on fernol-bench kernel's deep view, best of three.
double NormalKernelNsPerIteration()
{
    const double centreRe = -0.743643887037151, centreIm = 0.131825904205330, width = 1e-12;
    const double reStart = centreRe - width / 2, step = PixelStep(reStart, centreRe + width / 2, 64);
    std::vector<double> re, im;
    double y = CoordinateAt(-24, step, centreIm);
    for (int r = 0; r < 48; ++r, y = NextCoordinate(y, step)) {
        double x = reStart;
        for (int c = 0; c < 64; ++c, x = NextCoordinate(x, step)) {
            re.push_back(x);
            im.push_back(y);
        }
    }
    double best = 1e300;
    long long iterations = 0;
    for (int repeat = 0; repeat < 3; ++repeat) {
        const double start = CpuSeconds();
        EscapeBatch batch(5000, ActiveKernel());
        for (std::size_t i = 0; i < re.size(); ++i)
            batch.push(re[i], im[i]);
        batch.run(INT64_MAX);
        best = std::min(best, CpuSeconds() - start);
        iterations = 0;
        for (std::size_t i = 0; i < re.size(); ++i)
            iterations += batch.result(std::int64_t(i)).count;
    }
    return best * 1e9 / double(iterations);
}

int Check(std::int32_t columns, std::int32_t rows)
{
    const std::vector<BenchView> views = {
        // Pixel-sized noise: neighbours' counts differ by hundreds, so a pixel's count
        // hangs on digits far below its offset's double.
        {"1e-20 in a noisy ring", "-0.74765718578124999875", "0.10031359359375000078125", "1e-20", 20000},
        {"1e-20 near i", "-0.000000000000000000003", "1.000000000000000000002", "1e-20", 1000000},
        {"1e-60 at the tip -2", "-2", "0." + Zeros(61) + "7", "1e-60", 100000},
        {"1e-98 around the period-133 minibrot", deepviews::Re133, deepviews::Im133, "1e-98", 100000},
        {"1e-100 beside a minibrot", Beside133(), deepviews::Im133, "1e-100", 100000},
        {"1e-300 near i", "0", "1", "1e-300", 1000000},
        {"1e-300 beside a minibrot", Beside399(), deepviews::Im399, "1e-300", 100000},
        {"1e-1000 near the tip -2", "-2." + Zeros(1001) + "5", "0." + Zeros(1002) + "3", "1e-1000", 10000},
    };
    double smallest = 1.0;
    for (const BenchView& v : views) {
        const auto start = Clock::now();
        const auto picture = PrepareDeepPicture(DeepView::make(v.re, v.im, v.width, columns, rows), v.limit,
                                                [] { return false; });
        const DeepCheck check = CheckDeepPicture(*picture, 24, 14);
        const auto total = static_cast<double>(check.Deep.size());
        const double share = double(check.same()) / total;
        std::int32_t lowest = INT32_MAX, highest = 0, farthest = 0;
        for (std::size_t k = 0; k < check.Plain.size(); ++k) {
            lowest = std::min(lowest, check.Plain[k]);
            highest = std::max(highest, check.Plain[k]);
            farthest = std::max(farthest, std::abs(check.Plain[k] - check.Deep[k]));
        }
        std::printf("%s, limit %d, %d bits: %lld of %.0f pixels equal (%.2f %%), %lld neighbouring pairs both "
                    "differ, largest difference %d, plain counts %d to %d, %.1f s\n",
                    v.name, v.limit, int(picture->Orbit.Precision), static_cast<long long>(check.same()), total,
                    share * 100, static_cast<long long>(check.neighboursBothDiffering()), farthest, lowest, highest,
                    Since(start));
        std::fflush(stdout);
        smallest = std::min(smallest, share);
    }
    std::printf("ratio: %.4f\n", smallest);
    return 0;
}

int run(int argc, char** argv)
{
    bool check = false;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0)
            check = true;
        else
            rest.push_back(argv[i]);
    }
    long columns = 1280, rows = 720, limit = 100000;
    if (!ParseBenchOptions(int(rest.size()), rest.data(),
                           {{"--columns", &columns, 1, 65535}, {"--rows", &rows, 1, 65535},
                            {"--limit", &limit, 1, 2147483647}}))
        return 2;
    if (check)
        return Check(std::int32_t(columns), std::int32_t(rows));

    const std::vector<BenchView> views = {
        {"1e-100", Beside133(), deepviews::Im133, "1e-100", std::int32_t(limit)},
        {"1e-300", Beside399(), deepviews::Im399, "1e-300", std::int32_t(limit)},
    };
    double deepAt100 = 0.0;
    for (const BenchView& v : views) {
        const auto start = Clock::now();
        const auto picture = PrepareDeepPicture(DeepView::make(v.re, v.im, v.width, std::int32_t(columns),
                                                               std::int32_t(rows)),
                                                v.limit, [] { return false; });
        std::printf("%s wide, %ldx%ld, limit %d: reference orbit %lld iterations at %d bits, %.3f s with its "
                    "tables (%.3f s of it the tables)\n",
                    v.name, columns, rows, v.limit, static_cast<long long>(picture->Orbit.Length),
                    int(picture->Orbit.Precision), Since(start), picture->TableSeconds);
        double oneThread = 0.0;
        for (int threads : {1, 4}) {
            std::vector<std::int32_t> counts(std::size_t(columns) * std::size_t(rows));
            DeepCounters counters;
            const auto started = Clock::now();
            const double cpuStarted = CpuSeconds();
            ComputeDeepCounts(*picture, 0, counts, threads, counters, [] { return true; });
            const double seconds = Since(started);
            const double iterations = double(counters.Iterations.load());
            const double perCore = (CpuSeconds() - cpuStarted) * 1e9 / iterations;
            std::printf("  %d %s: %.3f s, %.4g counted iterations, %.2f %% skipped by the tables, %.4f ns per "
                        "counted iteration per core%s\n",
                        threads, threads == 1 ? "thread " : "threads", seconds, iterations,
                        100.0 * double(counters.Skipped.load()) / iterations, perCore,
                        threads == 1 ? "" : (", " + std::to_string(oneThread / seconds).substr(0, 4) + " x one thread").c_str());
            std::fflush(stdout);
            if (threads == 1) {
                oneThread = seconds;
                if (deepAt100 == 0.0)
                    deepAt100 = perCore;
            }
        }
    }
    const double normal = NormalKernelNsPerIteration();
    std::printf("normal kernel (%s) on fernol-bench kernel's deep view: %.4f ns per iteration\n", ActiveKernel().name,
                normal);
    std::printf("ratio: %.3f\n", normal / deepAt100);
    return 0;
}

} // namespace

const Subcommand DeepBench = {"deep", "deep zoom: perturbation against the exact kernel, or --check against MPFR",
                              Help, run};
