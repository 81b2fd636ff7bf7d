/*
 * Builds two fixed test jobs and computes them in this process, either point by point or in one
 * batch. Both ways walk the pixels through ForEachPoint, so they see identical coordinates in the
 * same order and their colours and iteration sums can be compared directly.
 */
#include "StripKernel.h"

#include "EscapeBatch.h"
#include "EscapeCount.h"
#include "NextCoordinate.h"
#include "RegionMath.h"
#include "StripOrigin.h"

#include <cstdint>

namespace {

// Calls visit(re, im) for every pixel of the job in row order, reached as the engine
// reaches them.
template <class Visit>
void ForEachPoint(const CalcParams& job, Visit&& visit)
{
    // The start of a row is formed once and reused, so rounding gathered along one row does not
    // reach the next. Replacing the repeated additions by a multiplication could change the last
    // bits of a coordinate, and with them the counts.
    const double x0 = StripOrigin(job.ReStart, job.ColStart, job.ReStep);
    double im = job.ImStart;
    for (std::int32_t r = 0; r < job.Lines; ++r) {
        double re = x0;
        for (std::int32_t c = 0; c < job.Cols; ++c) {
            visit(re, im);
            re = NextCoordinate(re, job.ReStep);
        }
        im = NextCoordinate(im, job.ImStep);
    }
}

} // namespace

CalcParams HomeViewJob(std::int32_t limit)
{
    CalcParams job;
    job.Cols = 425;
    job.Lines = 305;
    job.IterMax = limit;
    job.ReStart = -2.267;
    job.ImStart = -1.125;
    job.ReStep = PixelStep(-2.267, 1.0, job.Cols);
    // Rows reuse the column step, about 0.0076871, so 305 of them cover about 2.345, from -1.125
    // to roughly 1.22.
    job.ImStep = job.ReStep;
    return job;
}

CalcParams DeepViewJob(std::int32_t limit)
{
    const double centreRe = -0.743643887037151, centreIm = 0.131825904205330, width = 1e-12;
    CalcParams job;
    job.Cols = 425;
    job.Lines = 305;
    job.IterMax = limit;
    job.ReStart = centreRe - width / 2;
    job.ReStep = PixelStep(job.ReStart, centreRe + width / 2, job.Cols);
    // Integer division makes this -305 / 2 = -152, so the first row lies 152 steps before the
    // centre and row 152, the middle of 0 to 304, falls on it up to rounding.
    job.ImStart = CoordinateAt(-job.Lines / 2, job.ReStep, centreIm);
    job.ImStep = job.ReStep;
    return job;
}

long long ComputeStrip(const CalcParams& job, std::vector<std::int32_t>& colours)
{
    colours.resize(std::size_t(job.Cols) * std::size_t(job.Lines));
    const std::int32_t step = ColourStep(job.IterMax);
    long long iterations = 0;
    std::int32_t* out = colours.data();
    ForEachPoint(job, [&](double re, double im) {
        const std::int32_t count = EscapeCount(re, im, job.IterMax);
        iterations += count;
        *out++ = ColourValue(count, step);
    });
    return iterations;
}

long long ComputeStripBatched(const CalcParams& job, std::vector<std::int32_t>& colours)
{
    colours.resize(std::size_t(job.Cols) * std::size_t(job.Lines));
    const std::int32_t step = ColourStep(job.IterMax);
    EscapeBatch batch(job.IterMax);
    ForEachPoint(job, [&](double re, double im) { batch.push(re, im); });
    batch.run(INT64_MAX);
    long long iterations = 0;
    // Points were pushed in row order, so result i belongs to row i / Cols and column i % Cols:
    // 430 is row 1, column 5.
    for (std::int64_t i = 0; i < batch.pushed(); ++i) {
        const std::int32_t count = batch.result(i).count;
        iterations += count;
        colours[std::size_t(i)] = ColourValue(count, step);
    }
    return iterations;
}
