/*
 * Times a full rendering in the client window against the escape-time kernel filling a plain
 * buffer with the same pixels. The window is built first, because its region and size define the
 * kernel's job. One untimed pass of each must show that both kernels agree; then every round times
 * the plain loop, the batched kernel and the window once. The window's last picture must match the
 * buffer before the medians are printed.
 */
#include "Subcommand.h"

#include "BenchOptions.h"
#include "StripKernel.h"

#include "FernolCltU.h"
#include "KernelChoice.h"
#include "RegionMath.h"
#include "image/Drawing.h"

#include <QApplication>
#include <QByteArray>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* Help =
    "Usage: fernol-bench direct [--repeat N] [--limit N]\n"
    "Times the client's Direct rendering of the home view (425 x 305 pixels, limit 250 or N)\n"
    "against the bare escape-time kernel over the same pixels and coordinates.\n"
    "The kernel runs with the same repeated-addition stepping and stores every colour\n"
    "in a buffer: the batched kernel Direct uses (FERNOL_KERNEL's, or the best this\n"
    "processor runs; every point pushed, one run), and the plain loop for comparison.\n"
    "Direct is a full bDirect run in the real client window\n"
    "on the offscreen platform (two pixel writes and message processing per pixel).\n"
    "Each is run N times (default 5) after one warm-up run; the medians are printed,\n"
    "with the kernel's nanoseconds per iteration (its time / the sum of the counts)\n"
    "and last 'ratio: VALUE' = Direct / batched kernel.\n";

// The form's view as one job from column 0: the points Direct reaches.
CalcParams viewJob(const TForm1& form, std::int32_t limit)
{
    CalcParams job;
    job.Cols = form.PaintBox1->width();
    job.Lines = form.PaintBox1->height();
    job.IterMax = limit;
    job.ReStart = form.ReStart;
    job.ImStart = form.ImStart;
    // One step serves both axes, so pixels are square and the view's height follows from Lines,
    // not from an end value.
    job.ReStep = PixelStep(form.ReStart, form.ReEnd, job.Cols);
    job.ImStep = job.ReStep;
    return job;
}

template <class Compute>
double timed(Compute&& compute)
{
    const auto start = Clock::now();
    compute();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double runDirect(TForm1& form)
{
    // Reset stays outside the timed span; only bDirectClick is measured.
    form.bResetClick();
    const auto start = Clock::now();
    form.bDirectClick();
    const auto end = Clock::now();
    return std::chrono::duration<double>(end - start).count();
}

double median(std::vector<double> values)
{
    // The vector is a copy, so the caller's order stays. It needs at least one value, which
    // --repeat's minimum of 1 ensures; 1, 2, 4, 9 give (2 + 4) / 2 = 3.
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int run(int argc, char** argv)
{
    long repeat = 5;
    long limitOption = 250;
    if (!ParseBenchOptions(argc, argv, {{"--repeat", &repeat, 1, 1000}, {"--limit", &limitOption, 1, 100000}}))
        return 2;

    // Always offscreen: a desktop's compositor would add its own, varying cost.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps a reference to qtArgc, so both variables must outlive app. It sees only
    // the program name, not the benchmark's options.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);

    // Set before the window is built and read back after its first events, so the kernel's job
    // gets the limit the window ended up with.
    GlobalIterMax = std::int32_t(limitOption);
    TForm1 form;
    form.show();
    QCoreApplication::processEvents();
    const std::int32_t limit = GlobalIterMax;

    const CalcParams job = viewJob(form, limit);
    std::vector<std::int32_t> colours, batched;
    const long long iterations = ComputeStrip(job, colours);
    ComputeStripBatched(job, batched);
    // The picture check after the runs reads only the plain loop's buffer; this equality extends
    // it to the batched kernel.
    if (batched != colours) {
        std::fprintf(stderr, "fernol-bench direct: the batched kernel and the plain loop differ\n");
        return 1;
    }
    runDirect(form);

    std::vector<double> plainTimes, kernelTimes, directTimes;
    // The three take turns within each round, so a slow spell of the machine does not fall on one
    // of them alone.
    for (long r = 0; r < repeat; ++r) {
        plainTimes.push_back(timed([&] { ComputeStrip(job, colours); }));
        kernelTimes.push_back(timed([&] { ComputeStripBatched(job, batched); }));
        directTimes.push_back(runDirect(form));
    }

    // Both must have produced the same picture, or the comparison is void.
    const int width = form.PaintBox1->width();
    const int height = form.PaintBox1->height();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Rows lie one after another in the buffer: at width 425, pixel (3, 2) is entry 2 x
            // 425 + 3 = 853.
            const auto colour = static_cast<image::COLORREF>(colours[std::size_t(y) * std::size_t(width) + std::size_t(x)]);
            if (form.Image.pixel(x, y) != image::colorRefToRgb(colour)) {
                std::fprintf(stderr, "fernol-bench direct: Direct and the kernel differ at pixel (%d, %d)\n", x, y);
                return 1;
            }
        }
    }

    const double kernel = median(kernelTimes);
    const double direct = median(directTimes);
    std::printf("view: %d x %d pixels, limit %d, %lld iterations, %ld runs each\n", width, height, limit,
                iterations, repeat);
    std::printf("plain loop: %.3f ms\n", median(plainTimes) * 1e3);
    std::printf("kernel (%s): %.3f ms\n", ActiveKernel().name, kernel * 1e3);
    std::printf("direct: %.3f ms\n", direct * 1e3);
    std::printf("kernel per iteration: %.3f ns\n", kernel * 1e9 / double(iterations));
    // The time beyond the kernel's, spread over the pixels: 10 ms more over 425 x 305 = 129625
    // pixels is about 77.1 ns each.
    std::printf("direct's own cost per pixel: %.1f ns\n", (direct - kernel) * 1e9 / (double(width) * height));
    std::printf("ratio: %.3f\n", direct / kernel);
    return 0;
}

} // namespace

const Subcommand DirectBench{"direct", "Direct rendering in the client window against the bare kernel", Help, run};
