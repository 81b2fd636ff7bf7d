/*
 * Takes one job from its parameters to its pixels and splits the elapsed time into three phases.
 * Four clock readings mark them, and each phase begins at the reading where the last one ended, so
 * their sum is the whole time. A job that is dropped or late leaves by an exception, and pixels is
 * then not filled.
 */
#include "ServerJob.h"

#include "BenchServers.h"
#include "PixelBuffer.h"

#include <string>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}
} // namespace

ServerJobTimes RunServerJob(const SafeFernolCalc& calc, const CalcParams& job, std::chrono::microseconds firstPoll,
                            std::chrono::microseconds pollInterval, std::chrono::seconds deadline,
                            std::vector<std::int32_t>& pixels)
{
    ServerJobTimes times;
    const auto start = Clock::now();
    calc.SetAll(WriteCalcParams(job));
    calc.StartCalc();
    const auto started = Clock::now();
    std::this_thread::sleep_until(started + firstPoll);
    for (;;) {
        ++times.polls;
        const std::int32_t line = calc.CurLine();
        if (line >= job.Lines)
            break;
        if (Clock::now() - started > deadline) {
            // Asked before StopCalc, so that the answer tells what the server did and not the
            // effect of this stop.
            const bool dropped = !calc.Calculating();
            calc.StopCalc();
            throw EBenchError(dropped ? std::string("the server dropped the job: Calculating is false")
                                      : "the job did not complete within " + std::to_string(deadline.count())
                                            + " s: CurLine stayed at " + std::to_string(line) + " of "
                                            + std::to_string(job.Lines));
        }
        if (pollInterval.count() > 0)
            std::this_thread::sleep_for(pollInterval);
    }
    // Read before the Calculating get, so that call counts as result time. The compute time is
    // only as fine as the polling: a job that ends just after a poll is noticed one interval
    // later.
    const auto complete = Clock::now();
    if (!calc.Calculating())
        throw EBenchError("the server dropped the job: Calculating is false");
    calc.StopCalc();
    pixels = ReadPixelBuffer(calc.VPixels(), job.Cols, job.Lines);
    const auto end = Clock::now();
    times.setup = secondsBetween(start, started);
    times.compute = secondsBetween(started, complete);
    times.result = secondsBetween(complete, end);
    return times;
}
