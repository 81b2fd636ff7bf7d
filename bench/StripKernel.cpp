#include "StripKernel.h"

#include "EscapeCount.h"
#include "NextCoordinate.h"
#include "RegionMath.h"
#include "StripOrigin.h"

CalcParams HomeViewJob(std::int32_t limit)
{
    CalcParams job;
    job.Cols = 425;
    job.Lines = 305;
    job.IterMax = limit;
    job.ReStart = -2.267;
    job.ImStart = -1.125;
    job.ReStep = PixelStep(-2.267, 1.0, job.Cols);
    job.ImStep = job.ReStep;
    return job;
}

long long ComputeStrip(const CalcParams& job, std::vector<std::int32_t>& colours)
{
    colours.resize(std::size_t(job.Cols) * std::size_t(job.Lines));
    const std::int32_t step = ColourStep(job.IterMax);
    const double x0 = StripOrigin(job.ReStart, job.ColStart, job.ReStep);
    double im = job.ImStart;
    long long iterations = 0;
    std::int32_t* out = colours.data();
    for (std::int32_t r = 0; r < job.Lines; ++r) {
        double re = x0;
        for (std::int32_t c = 0; c < job.Cols; ++c) {
            const std::int32_t count = EscapeCount(re, im, job.IterMax);
            iterations += count;
            *out++ = ColourValue(count, step);
            re = NextCoordinate(re, job.ReStep);
        }
        im = NextCoordinate(im, job.ImStep);
    }
    return iterations;
}
