/*
 * Renders one zoom movie in a single process with 4 threads, then as Slurm arrays of 1, 2 and 4
 * one-core tasks, and compares speed and output. Measure() keeps the single process's frames as
 * the reference; for each array it submits the job, waits, reads the tasks' times from their logs
 * and compares the frames byte for byte. Rendering times are those fernol-render reports itself,
 * while the wall time is taken here around submission and waiting. A failing step throws
 * EBenchError, so no ratio is printed after one.
 */
#include "Subcommand.h"

#include "BenchOptions.h"
#include "BenchServers.h"
#include "LocalSlurm.h"
#include "RunMeasure.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr const char* Help =
    "Usage: fernol-bench movie [--frames N] [--limit N] [--render PATH]\n"
    "Times a zoom movie as array jobs of a one-node Slurm cluster started for it on\n"
    "loopback (munged, slurmctld, slurmd in a temporary folder, stopped at the end;\n"
    "needs root and Debian's slurm-wlm and munge): 48 frames (or N) of 640 x 360 from\n"
    "the home view to 1e-9 wide at -0.743643887037151,0.13182590420533, limit 2000 (or\n"
    "N), through packaging/slurm/movie.sbatch as 1, 2 and 4 array tasks of one core\n"
    "each (--cpus-per-task=1, bound to its core), and in one process with 4 threads.\n"
    "Every array's frames must equal the one process's byte for byte, or the benchmark\n"
    "fails. Printed: each share's time as the task measured it (its frames only, so an\n"
    "unbalanced deal shows), each run's time (its slowest share) and its wall time from\n"
    "submitting to the last task's end; last 'ratio: VALUE' = 1 task / 4 tasks (4 when\n"
    "the frames are dealt evenly and each core does as much as one alone).\n"
    "--render PATH runs another fernol-render than the one built with this program.\n";

// Shared by the single process and the arrays so that both render the same frames; output folder
// and thread count are left to the caller.
const QStringList Movie(long frames, long limit)
{
    return {"--frames", QString::number(frames), "--size", "640x360", "--limit", QString::number(limit),
            "--to-center", "-0.743643887037151,0.13182590420533", "--to-width", "1e-9"};
}

// A file that cannot be opened reads as empty, so a missing log ends as an error in
// ReportedSeconds(), which finds no time in it.
QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The seconds at the end of the line fernol-render ends a movie (or a share of it) with.
double ReportedSeconds(const QString& log, const char* what)
{
    // `what` goes into the pattern unescaped, so a caller may pass an expression such as "wrote
    // \\d+ frames". The match cannot run past the end of its line: one that starts with
    // "fernol-render: share" and ends with ", 12.34 s" gives 12.34.
    const QRegularExpression line(QStringLiteral("fernol-render: %1[^\\n]*, ([0-9.]+) s\\n").arg(QLatin1String(what)));
    const QRegularExpressionMatch match = line.match(log);
    if (!match.hasMatch())
        throw EBenchError("no time in fernol-render's words: " + log.right(400).toStdString());
    return match.captured(1).toDouble();
}

void CompareFrames(const QString& folder, const QString& reference)
{
    const QStringList names = QDir(reference).entryList(QDir::Files, QDir::Name);
    // Comparing the sorted names first catches missing and surplus frames alike; after that each
    // name is known to be in both folders.
    if (QDir(folder).entryList(QDir::Files, QDir::Name) != names)
        throw EBenchError("the array wrote other files than the one process: " + folder.toStdString());
    for (const QString& name : names)
        if (Contents(QDir(folder).filePath(name)) != Contents(QDir(reference).filePath(name)))
            throw EBenchError("frame " + name.toStdString() + " of " + folder.toStdString()
                              + " differs from the one process's");
}

int Measure(long frames, long limit, const QString& render)
{
    // An empty answer means that Slurm can be used. Asked before anything is started.
    if (const QString why = LocalSlurm::unavailable(); !why.isEmpty())
        throw EBenchError(why.toStdString());
    // Declared before the cluster and therefore destroyed after it, so the folder outlasts the
    // tasks that write into it.
    QTemporaryDir shared;
    LocalSlurm slurm(4, true);
    if (!slurm.start())
        throw EBenchError("the cluster did not start: " + slurm.error().toStdString());
    const QStringList movie = Movie(frames, limit);
    std::printf("movie: %ld frames of 640x360, home view to 1e-9 wide, limit %ld\n", frames, limit);

    QProcess one;
    one.setWorkingDirectory(shared.path());
    // "one/" is relative to the working folder set above, which is where the frames are later
    // compared from. The wait has no time limit, as a long movie may take any time.
    one.start(render, QStringList(movie) << "--threads" << "4" << "--out" << "one/");
    if (!one.waitForFinished(-1) || one.exitCode() != 0)
        throw EBenchError("the one process failed: " + one.readAllStandardError().right(400).toStdString());
    const double oneProcess = ReportedSeconds(QString::fromLocal8Bit(one.readAllStandardError()), "wrote \\d+ frames");
    std::printf("one process, 4 threads: %.2f s\n", oneProcess);
    std::fflush(stdout);

    // Slot by slot the slowest share of the array sizes in `counts`: times[0] belongs to 1 task,
    // times[2] to 4.
    double times[3] = {};
    const int counts[3] = {1, 2, 4};
    for (int run = 0; run < 3; ++run) {
        const int tasks = counts[run];
        const QString out = QStringLiteral("tasks%1/").arg(tasks);
        QElapsedTimer wall;
        // Started before the submission, so the wall time includes queueing and the start of the
        // tasks.
        wall.start();
        // Four tasks become the array 0-3, the same numbers as k below. In the log's name Qt fills
        // in %1 but leaves %a, which Slurm replaces by the task's index: task 2 of 4 writes
        // 4-2.out.
        const QString job = slurm.submit(
            QStringList{"--chdir", shared.path(), QStringLiteral("--array=0-%1").arg(tasks - 1), "--cpus-per-task=1",
                        "--output", shared.filePath(QStringLiteral("%1-%a.out").arg(tasks)),
                        QStringLiteral(FERNOL_SLURM_SCRIPTS) + "/movie.sbatch", out}
                + movie,
            {{QStringLiteral("FERNOL_RENDER"), render}});
        if (job.isEmpty())
            throw EBenchError(slurm.error().toStdString());
        // One day in milliseconds, 86,400,000, which still fits an int. The states come back keyed
        // by the task's index as text.
        const QMap<QString, QString> states = slurm.waitForEnd(job, 24 * 3600 * 1000);
        const double wallSeconds = wall.elapsed() / 1000.0;
        std::printf("%d array task%s of one core:", tasks, tasks == 1 ? "" : "s");
        for (int k = 0; k < tasks; ++k) {
            const QString log = QString::fromLocal8Bit(Contents(shared.filePath(QStringLiteral("%1-%2.out").arg(tasks).arg(k))));
            // A task absent from the map has an empty state and fails here as well. The log is
            // read beforehand so that its end can go into the message.
            if (states.value(QString::number(k)) != u"COMPLETED")
                throw EBenchError(QStringLiteral("task %1 of %2 ended %3: %4")
                                      .arg(k).arg(tasks).arg(states.value(QString::number(k)), log.right(400))
                                      .toStdString());
            const double share = ReportedSeconds(log, "share");
            // An array is done when its slowest task is, so the largest share counts, not the sum:
            // 10, 12, 11 and 13 s give 13 s.
            times[run] = std::max(times[run], share);
            std::printf(" share %d %.2f s%s", k, share, k + 1 < tasks ? "," : "");
        }
        std::printf("; slowest %.2f s, wall %.2f s\n", times[run], wallSeconds);
        std::fflush(stdout);
        // Comes after the times are printed and flushed, so they can still be read when a frame
        // differs, and lies outside the wall time.
        CompareFrames(shared.filePath(out), shared.filePath("one"));
    }
    std::printf("1 task / 2 tasks: %.2f\n", times[0] / times[1]);
    std::printf("1 task / one process of 4 threads: %.2f\n", times[0] / oneProcess);
    // 40 s for one task against a slowest share of 10 s among four gives 4.00.
    std::printf("ratio: %.2f\n", times[0] / times[2]);
    return 0;
}

int Run(int argc, char** argv)
{
    long frames = 48;
    long limit = 2000;
    QString render = QStringLiteral(FERNOL_RENDER_PATH);
    // At least 4 frames, so that there are no fewer frames than tasks in the largest array. The
    // limit's upper bound is the largest 32-bit signed integer. --render takes text instead of a
    // number, hence the null pointer and the empty range.
    if (!ParseBenchOptions(argc, argv,
                           {{"--frames", &frames, 4, 100000}, {"--limit", &limit, 1, 2147483647},
                            {"--render", nullptr, 0, 0, &render}}))
        return 2;
    return RunMeasure<QCoreApplication>(argv[0], "movie", [&] { return Measure(frames, limit, render); });
}

} // namespace

const Subcommand MovieBench{"movie", "a zoom movie as 1, 2 and 4 Slurm array tasks and in one process", Help, Run};
