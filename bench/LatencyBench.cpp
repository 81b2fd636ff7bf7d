/*
 * Measures how long a CurLine call takes while the server is busy, and sets the worst case against
 * the time of one pixel computed here. The work goes in a fixed order: local pixel times, then
 * calls to the idle server, then the job with polls back to back until it completes, the poll cap
 * is reached or the deadline passes. Each poll adds one entry to three parallel vectors, which
 * feed both the statistics and the optional dump. Errors travel as exceptions up to RunMeasure,
 * which turns them into a message and exit code 1.
 */
#include "Subcommand.h"

#include "BenchOptions.h"
#include "RunMeasure.h"
#include "BenchServers.h"
#include "CalcParams.h"
#include "SafeFernolCalc.h"
#include "Statistics.h"

#include "EscapeCount.h"
#include "SlowOrbits.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* Help =
    "Usage: fernol-bench latency [--polls N] [--pixel-runs N] [--dump FILE] [--server PATH]\n"
    "Measures how long a client's call waits while the server computes a job.\n"
    "One real FernolServ is started on a free loopback port with a fresh access key,\n"
    "in a private registry and runtime folder, and killed at the end. First 200 CurLine\n"
    "gets show a call's round trip to the idle server. Then it gets a 40 x 40 job\n"
    "around c = 0.25 + 0i, the cusp of the set, with a step of 1e-11 at limit 100000,\n"
    "so every pixel iterates to the limit pass by pass in every kernel variant (none\n"
    "comes back to a state it had). While it runs, this thread gets CurLine through the contract as fast\n"
    "as it can, one synchronous call after the other, and times each call until the\n"
    "job is complete (or after N polls; 0, the default, means until complete).\n"
    "One pixel's time is EscapeCount at the same point and limit in this process, the\n"
    "median of N runs (default 9). Prints the median, 99th percentile and worst poll\n"
    "latency, the median and 99th percentile against the idle server's median, one\n"
    "pixel's time, the worst of 1600 such pixels in this process (what the machine's\n"
    "own jitter gives) and last 'ratio: VALUE' = worst latency / one pixel.\n"
    "--dump FILE writes one line per poll: its start (us after StartCalc), its\n"
    "latency (us) and the CurLine it read.\n"
    "--server PATH runs that FernolServ instead of the one built with this program.\n";

// With 40 x 40 = 1600 pixels that all run to the limit, the job comes to 160 million passes.
constexpr std::int32_t Limit = 100000;
constexpr std::int32_t Size = 40;
constexpr double Centre = slow::CuspRe;
constexpr double Step = slow::SlowStep;
constexpr int IdlePolls = 200;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Times of `runs` single pixels at the job's point and limit, in this process.
std::vector<double> pixelTimes(long runs)
{
    // Being volatile, the variable has to be written on every run, so the compiler can't discard
    // the result of the call being timed.
    volatile std::int32_t sink = 0;
    std::vector<double> times;
    for (long i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        sink = EscapeCount(Centre, slow::CuspIm, Limit);
        times.push_back(seconds(Clock::now() - start));
    }
    // All runs use the same point and limit, so checking the last result covers them all. An
    // escape would mean fewer passes than the job's pixels take, and the time would be no unit for
    // them. With no runs at all sink would stay 0 and this would throw; the callers ask for at
    // least one.
    if (sink != Limit)
        throw EBenchError("c = 0.25 escaped after " + std::to_string(sink) + " passes");
    return times;
}

// Lies around the very point that pixelTimes uses, at the same limit, so that one local pixel is a
// fitting unit for the server's work.
CalcParams latencyJob()
{
    CalcParams job;
    job.Cols = Size;
    job.Lines = Size;
    job.IterMax = Limit;
    job.ReStart = slow::StartAround(Centre, Size);
    job.ImStart = slow::StartAround(slow::CuspIm, Size);
    job.ReStep = Step;
    job.ImStep = Step;
    return job;
}

// The three vectors are parallel, with one entry per poll in the order of the calls. Times come in
// seconds and are written in microseconds: 0.0025 becomes 2500.0.
void dumpPolls(const QString& path, const std::vector<double>& starts, const std::vector<double>& latencies,
               const std::vector<std::int32_t>& lines)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        throw EBenchError("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    QTextStream out(&file);
    for (std::size_t i = 0; i < latencies.size(); ++i)
        out << QString::asprintf("%.1f %.1f %d\n", starts[i] * 1e6, latencies[i] * 1e6, lines[i]);
}

int measure(long maxPolls, long pixelRuns, const QString& dumpPath, const QString& serverPath)
{
    // The times of this run are dropped: it warms up the code and the processor for the median
    // below, and stops the benchmark early if the point doesn't reach the limit.
    pixelTimes(1);
    const double pixel = Median(pixelTimes(pixelRuns));
    // What the machine alone does to the same work: its worst over as many pixels.
    const double worstPixel = Maximum(pixelTimes(Size * Size));

    // Created after the local timings, so that the server process doesn't compete with them for
    // the machine. It is declared before calc and therefore destroyed after it, which lets the
    // calculator go while its server still exists.
    BenchServers servers(serverPath);
    servers.start(1);
    const SafeFernolCalc calc(servers.create(0));
    const CalcParams job = latencyJob();
    // Calls before the job warm the connection and show a call's own round trip.
    std::vector<double> idleLatencies;
    // No job has been set yet, so the value returned is of no interest, only the time of the call.
    for (int i = 0; i < IdlePolls; ++i) {
        const auto before = Clock::now();
        calc.CurLine();
        idleLatencies.push_back(seconds(Clock::now() - before));
    }

    calc.SetAll(WriteCalcParams(job));
    calc.StartCalc();
    // A job far slower than its pixels' sum has gone wrong.
    const auto deadline = std::chrono::duration<double>(10 + 20 * pixel * job.Cols * job.Lines);
    // Read once StartCalc has returned, so the poll starts in the dump and the job time don't
    // include the starting call itself.
    const auto started = Clock::now();
    std::vector<double> latencies, startTimes;
    std::vector<std::int32_t> lines;
    std::int32_t line = 0;
    bool complete = false;
    // A cap of 0 means no cap. Otherwise it is at least 1, so the body runs at least once and the
    // statistics below never get an empty vector.
    while (maxPolls == 0 || long(latencies.size()) < maxPolls) {
        const auto before = Clock::now();
        line = calc.CurLine();
        const auto after = Clock::now();
        // Only the call lies between the two clock readings. The growth of the vectors happens
        // after the second one and is not part of any latency.
        latencies.push_back(seconds(after - before));
        startTimes.push_back(seconds(before - started));
        lines.push_back(line);
        // The poll that finds the job complete has already been recorded, so it counts in the
        // figures and appears in the dump.
        if (line >= job.Lines) {
            complete = true;
            break;
        }
        if (after - started > deadline) {
            // The job is stopped before the throw, as the StopCalc after the loop is not reached
            // on this path.
            calc.StopCalc();
            throw EBenchError("the job did not complete within " + std::to_string(int(deadline.count()))
                              + " s: CurLine stayed at " + std::to_string(line) + " of " + std::to_string(job.Lines));
        }
    }
    const double jobTime = seconds(Clock::now() - started);
    // Called on both ways out of the loop, for a complete job and for one that the poll cap left
    // running. It comes after jobTime is taken, so its own duration stays out.
    calc.StopCalc();
    if (!dumpPath.isEmpty())
        dumpPolls(dumpPath, startTimes, latencies, lines);

    const double worst = Maximum(latencies);
    std::printf("job: %d x %d pixels at c = %.2f + 0i, step %.0e, limit %d; %s after %.3f s\n", job.Cols,
                job.Lines, Centre, Step, Limit, complete ? "complete" : "still running", jobTime);
    std::printf("polls: %zu CurLine gets over TLS on loopback, last CurLine %d\n", latencies.size(), line);
    const double idle = Median(idleLatencies);
    std::printf("idle server: median %.1f us, 99th percentile %.1f us, worst %.1f us over %d gets before the job\n",
                idle * 1e6, Percentile(idleLatencies, 0.99) * 1e6, Maximum(idleLatencies) * 1e6, IdlePolls);
    std::printf("median latency: %.1f us, %.2f times the idle median\n", Median(latencies) * 1e6,
                Median(latencies) / idle);
    std::printf("99th percentile latency: %.1f us, %.2f times the idle median\n", Percentile(latencies, 0.99) * 1e6,
                Percentile(latencies, 0.99) / idle);
    std::printf("worst latency: %.1f us\n", worst * 1e6);
    std::printf("one pixel: %.1f us (EscapeCount in this process, median of %ld)\n", pixel * 1e6, pixelRuns);
    // The same quotient as the final ratio, but without a server. A final ratio close to this one
    // says little about the server, since the machine's own interruptions reach that far.
    std::printf("the job's %d pixels in this process: worst %.1f us, so the machine alone gives %.3f\n",
                Size * Size, worstPixel * 1e6, worstPixel / pixel);
    // A worst poll of 600 us against a pixel of 200 us gives 3.000.
    std::printf("ratio: %.3f\n", worst / pixel);
    return 0;
}

int run(int argc, char** argv)
{
    long maxPolls = 0;
    long pixelRuns = 9;
    QString serverPath, dumpPath;
    if (!ParseBenchOptions(argc, argv,
                           {{"--polls", &maxPolls, 0, 100000000},
                            {"--pixel-runs", &pixelRuns, 1, 10000},
                            {.name = "--dump", .path = &dumpPath},
                            {.name = "--server", .path = &serverPath}}))
        return 2;

    return RunMeasure<QCoreApplication>(argv[0], "latency", [&] { return measure(maxPolls, pixelRuns, dumpPath, serverPath); });
}

} // namespace

const Subcommand LatencyBench{"latency", "How long a poll waits while the server computes", Help, run};
