/*
 * Times the escape-time count over three fixed views, first point by point through EscapeCount,
 * then through EscapeBatch with each variant that is runnable. run() takes the plain loop's counts
 * as the reference and compares a variant's results with them before it prints that variant's
 * time. The first pixel with another count or a nonzero flag ends the run with status 1, so the
 * closing ratio line appears only after the comparisons have passed.
 */
#include "Subcommand.h"

#include "BenchOptions.h"

#include "EscapeBatch.h"
#include "EscapeCount.h"
#include "KernelChoice.h"
#include "NextCoordinate.h"
#include "RegionMath.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* Help =
    "Usage: fernol-bench kernel [--repeat N]\n"
    "Times the escape-time count of the plain loop (EscapeCount, one point after the\n"
    "other) against every kernel variant this processor runs, on the home view (425 x\n"
    "305 pixels, limits 250 and 1000) and a deep view (64 x 48 pixels, 1e-12 wide around\n"
    "-0.743643887037151 + 0.131825904205330i, limit 5000), the coordinates advanced by\n"
    "repeated addition as the programs do. Every variant's counts and floating-point\n"
    "flags must equal the plain loop's, pixel for pixel, or the benchmark fails. Each\n"
    "time is the best of N runs (default 3), printed in ns per iteration (the time / the\n"
    "sum of the counts). Every variant counts the limit at once, without passes, for a\n"
    "point proved inside the main cardioid or the period-2 disc, and the vector variants\n"
    "for an orbit that enters a disc it cannot leave, converges to an attracting cycle\n"
    "or comes back to a state it had: on the home view, whose counts are mostly the\n"
    "limit of points inside the set, their time per iteration is far below what a pass\n"
    "costs them; the deep view's points nearly all escape, so its figures are the\n"
    "passes' own. Last 'ratio: VALUE' = the plain loop's time / the\n"
    "time of the kernel in use (FERNOL_KERNEL's, or the first this processor runs) on\n"
    "the home view at limit 1000.\n";

// The pixels of a picture flattened row after row into two parallel arrays: pixel (x, y) sits at y
// * width + x in both.
struct View {
    std::string name;
    std::int32_t limit;
    std::vector<double> re, im;
};

// Rows and columns advance by the same step, taken from the real extent alone, so the pixels are
// square and the imaginary extent follows from the height.
View MakeView(std::string name, double reStart, double reEnd, double imStart, int width, int height,
              std::int32_t limit)
{
    View view{std::move(name), limit, {}, {}};
    const double step = PixelStep(reStart, reEnd, width);
    double im = imStart;
    // Each coordinate comes from the one before, so its rounding errors add up along the way.
    // Computing it from the index instead would give slightly other points, and with them other
    // counts.
    for (int y = 0; y < height; ++y, im = NextCoordinate(im, step)) {
        double re = reStart;
        for (int x = 0; x < width; ++x, re = NextCoordinate(re, step)) {
            view.re.push_back(re);
            view.im.push_back(im);
        }
    }
    return view;
}

std::vector<View> Views()
{
    const double centreRe = -0.743643887037151, centreIm = 0.131825904205330, width = 1e-12;
    // The same arguments give MakeView the same step, so starting at index -24 of 48 rows puts the
    // centre halfway down the picture.
    const double step = PixelStep(centreRe - width / 2, centreRe + width / 2, 64);
    return {MakeView("home 425 x 305, limit 250", -2.267, 1.0, -1.125, 425, 305, 250),
            MakeView("home 425 x 305, limit 1000", -2.267, 1.0, -1.125, 425, 305, 1000),
            MakeView("deep 64 x 48, 1e-12 wide, limit 5000", centreRe - width / 2, centreRe + width / 2,
                     CoordinateAt(-24, step, centreIm), 64, 48, 5000)};
}

// Keeps the shortest run, as other load on the machine can only lengthen one. `run` is called
// `repeat` times and so has to bear repetition: the callers overwrite the same result array each
// time. With a repeat of 0 the starting value 1e300 would come back.
template <class F>
double BestSeconds(long repeat, F&& run)
{
    double best = 1e300;
    for (long r = 0; r < repeat; ++r) {
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

int run(int argc, char** argv)
{
    long repeat = 3;
    // Status 2 stands for arguments that were not accepted, 1 for a variant that disagrees. The
    // lower bound of 1 ensures that BestSeconds() measures at least once.
    if (!ParseBenchOptions(argc, argv, {{"--repeat", &repeat, 1, 1000}}))
        return 2;
    const KernelVariant& active = ActiveKernel();
    std::printf("kernel in use: %s\n", active.name);
    // Variants that cannot run are named once here; the loop over the views passes over them in
    // silence.
    for (const KernelVariant* v : KernelVariants()) {
        if (!v->runnable())
            std::printf("not run: %s (this processor lacks its instructions)\n", v->name);
    }

    double ratio = 0;
    for (const View& view : Views()) {
        const std::size_t n = view.re.size();
        std::vector<std::int32_t> counts(n);
        const double plain = BestSeconds(repeat, [&] {
            for (std::size_t i = 0; i < n; ++i)
                counts[i] = EscapeCount(view.re[i], view.im[i], view.limit);
        });
        // Since a variant's counts must equal these, one sum divides every time of the view: 0.25
        // s over 100,000,000 iterations is 2.5 ns per iteration.
        long long iterations = 0;
        for (std::int32_t c : counts)
            iterations += c;
        std::printf("%s: %lld iterations\n", view.name.c_str(), iterations);
        std::printf("  %-10s %7.3f ns per iteration\n", "plain loop", plain * 1e9 / double(iterations));

        for (const KernelVariant* v : KernelVariants()) {
            if (!v->runnable())
                continue;
            std::vector<EscapeResult> results(n);
            const double seconds = BestSeconds(repeat, [&] {
                // A new batch for each repeat makes its results start at index 0 again, in step
                // with i. Building it, pushing the points and copying the results out are part of
                // the measured time.
                EscapeBatch batch(view.limit, *v);
                for (std::size_t i = 0; i < n; ++i)
                    batch.push(view.re[i], view.im[i]);
                // The results are read straight after this single call, so it has to finish all
                // the points pushed; hence the largest possible argument.
                batch.run(INT64_MAX);
                for (std::size_t i = 0; i < n; ++i)
                    results[i] = batch.result(std::int64_t(i));
            });
            // Done outside the measured time, on what the last repeat left in `results`.
            for (std::size_t i = 0; i < n; ++i) {
                if (results[i].count != counts[i] || results[i].flags != 0) {
                    // %a prints the coordinates as hexadecimal floating point, which is exact, so
                    // the failing point can be reproduced bit for bit.
                    std::fprintf(stderr,
                                 "fernol-bench kernel: %s, %s: pixel %zu (c = %a %a i) has count %d and flags %d, "
                                 "the plain loop %d and none\n",
                                 v->name, view.name.c_str(), i, view.re[i], view.im[i], results[i].count,
                                 results[i].flags, counts[i]);
                    return 1;
                }
            }
            std::printf("  %-10s %7.3f ns per iteration, %.2f x the plain loop's speed\n", v->name,
                        seconds * 1e9 / double(iterations), plain / seconds);
            // Compares addresses: the kernel in use must be the very object that KernelVariants()
            // lists, or the ratio stays 0. Of the three views only the second has limit 1000, so
            // the ratio is set once.
            if (v == &active && view.limit == 1000)
                ratio = plain / seconds;
        }
    }
    std::printf("pixels: every variant's equal the plain loop's\n");
    std::printf("ratio: %.3f\n", ratio);
    return 0;
}

} // namespace

const Subcommand KernelBench{"kernel", "The batched kernel's variants against the plain loop", Help, run};
