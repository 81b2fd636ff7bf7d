/*
 * Times fernol-render and XaoS as whole processes that draw the same four views at the same size
 * with one thread each. For each view Run() writes a small animation file for XaoS, lets
 * BestSeconds() run first one program and then the other through RunSeconds(), and prints both
 * times. PrintShares() then counts the view once more inside this process, apart from the timings,
 * to tell which rule ended how many pixels. The closing ratio is the smallest over the views, so
 * the view least favourable to Fernol decides it.
 */
#include "Subcommand.h"

#include "BenchOptions.h"

#include "EscapeBatch.h"
#include "KernelChoice.h"
#include "PictureRegion.h"
#include "RenderOptions.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program. Handing it to posix_spawn passes on the Qt
// platform setting that Run() makes.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* Help =
    "Usage: fernol-bench peer [--repeat N] [--render PATH] [--xaos PATH]\n"
    "Times fernol-render against XaoS, the renderer users pick for speed, each on one\n"
    "core, as whole processes writing a 2000 x 1500 PNG of the same view:\n"
    "  fernol-render --center RE,IM --width W --size 2000x1500 --limit N --threads 1\n"
    "  xaos -render FILE.xaf -size 2000x1500 -alwaysrecalc -range 0 -threads 1\n"
    "(a one-frame animation: (formula 'mandel) (maxiter N) (view RE IM W H)), on the\n"
    "home view, a spiral 1e-5 wide, a mostly escaping valley and a small copy of the set\n"
    "with its own components. Each time is the best of N runs (default 3). For each\n"
    "view it prints the share of Fernol's pixels ended by each rule: escape, interior\n"
    "test (proved before any pass), interior disc (the orbit entered a disc it cannot\n"
    "leave), attracting cycle (proved to stay near its next passes), cycle (a state\n"
    "came back bit for bit) and limit (all passes made). Last\n"
    "'ratio: VALUE' = the smallest of XaoS's time / Fernol's time over the views.\n"
    "XaoS is Debian's package xaos (apt-get install xaos); --xaos PATH runs another\n"
    "copy, --render PATH another fernol-render than the one built with this program.\n";

constexpr int Columns = 2000;
constexpr int Rows = 1500;

// The coordinates stay text so that both programs receive the same digits and no rounding happens
// on the way to them.
struct View {
    const char* name;
    const char* re;
    const char* im;
    const char* width;
    int limit;
};

const View Views[] = {
    {"home", "-0.6335", "0", "3.267", 1000},
    {"spiral", "-0.743643887037151", "0.131825904205330", "1e-5", 5000},
    {"valley, mostly escaping", "-0.7453", "0.1127", "0.002", 3000},
    {"small copy and its components", "-1.7685", "0.0015", "0.03", 3000},
};

// Runs the program to its end, its output dropped; returns the wall time, or a
// negative value when it could not start or failed.
double RunSeconds(const std::vector<std::string>& arguments)
{
    // These pointers refer into `arguments`, which has to outlive the spawn, and the list must end
    // with a null pointer. The first entry must be a path, since posix_spawn, unlike posix_spawnp,
    // does not search PATH.
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions take effect in the child alone; this program's own output stays where it was.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Taken before the spawn, so starting the process and its exit belong to the time.
    const auto start = Clock::now();
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The exit status means something only if the program ended by itself, so death by a signal
    // also counts as a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// A single failed run throws instead of being left out, because a program that stops early would
// look fast. `what` names the program in the message, as XaoS is started through a shell and
// arguments[0] would then name only that.
double BestSeconds(long repeat, const std::vector<std::string>& arguments, const char* what)
{
    double best = 1e300;
    for (long r = 0; r < repeat; ++r) {
        const double seconds = RunSeconds(arguments);
        if (seconds < 0)
            throw std::runtime_error(std::string(what) + " failed: " + arguments[0]);
        best = std::min(best, seconds);
    }
    return best;
}

// The share of the view's pixels each rule ended, computed here as fernol-render
// computes them (its region and coordinates, the kernel in use).
void PrintShares(const View& view)
{
    // Goes through the renderer's own option parser, so the region comes from the same text as in
    // the timed run. No picture is written here; the output name is just there to be parsed.
    const RenderOptions options = RenderOptions::Parse(
        {"--center", QString("%1,%2").arg(view.re, view.im), "--width", view.width, "--size",
         QString("%1x%2").arg(Columns).arg(Rows), "--limit", QString::number(view.limit), "--out", "unused.png"});
    const PictureCoordinates at = ComputeCoordinates(options.region(), Columns, Rows);
    EscapeBatch batch(view.limit);
    std::int64_t escaped = 0;
    // Works row by row, so that the results of 2000 pixels are dealt with at a time and not those
    // of 3,000,000. The indices run on from row to row: the loop starts at released(), and
    // releasing up to ready() keeps the next row from counting these again.
    for (int row = 0; row < Rows; ++row) {
        for (int col = 0; col < Columns; ++col)
            batch.push(at.Re[std::size_t(col)], at.Im[std::size_t(row)]);
        batch.run(INT64_MAX);
        // A count below the limit means that the point escaped. Points ended by one of the
        // interior rules carry the full limit, so they do not fall in here and the groups do not
        // overlap.
        for (std::int64_t i = batch.released(); i < batch.ready(); ++i)
            escaped += batch.result(i).count < view.limit;
        batch.release(batch.ready());
    }
    // Read after the last row, as one batch serves the whole picture and its totals cover all
    // rows.
    const EscapeBatch::Endings e = batch.endings();
    const double all = double(Columns) * Rows;
    // What no other rule ended is left over: of 3,000,000 pixels, 1,800,000 escaped, 900,000
    // proved at once, 200,000 trapped, 60,000 converged and 30,000 cycled leave 10,000, printed as
    // 0.3%. Apart from rounding, the shares therefore add up to 100%.
    const std::int64_t limit = std::int64_t(all) - escaped - e.provedAtOnce - e.trapped - e.cycled - e.converged;
    std::printf("  pixels ended by: escape %.1f%%, interior test %.1f%%, interior disc %.1f%%, attracting cycle "
                "%.1f%%, cycle %.1f%%, limit %.1f%%\n",
                100 * double(escaped) / all, 100 * double(e.provedAtOnce) / all, 100 * double(e.trapped) / all,
                100 * double(e.converged) / all, 100 * double(e.cycled) / all, 100 * double(limit) / all);
}

// A given path is taken as it is, without a look whether it exists; a wrong one shows up as a
// failed run. Otherwise PATH is searched, and an empty result means that nothing was found.
std::string FoundXaos(const QString& given)
{
    if (!given.isEmpty())
        return given.toStdString();
    return QStandardPaths::findExecutable(QStringLiteral("xaos")).toStdString();
}

int Run(int argc, char** argv)
{
    long repeat = 3;
    QString renderPath, xaosPath;
#ifdef FERNOL_RENDER_PATH
    renderPath = QStringLiteral(FERNOL_RENDER_PATH);
#endif
    // Arguments that are not accepted give status 2; failures further down give 1. The two path
    // options leave their number fields at the defaults.
    if (!ParseBenchOptions(argc, argv,
                           {{"--repeat", &repeat, 1, 100},
                            {.name = "--render", .path = &renderPath},
                            {.name = "--xaos", .path = &xaosPath}}))
        return 2;
    const std::string xaos = FoundXaos(xaosPath);
    if (xaos.empty()) {
        std::fprintf(stderr, "fernol-bench peer: xaos is not installed; install it with: apt-get install xaos\n");
        return 1;
    }
    // Holds the animation file and both pictures, and is deleted with them when Run() returns.
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "fernol-bench peer: no temporary folder\n");
        return 1;
    }
    // XaoS is a Qt program: it needs no screen with this.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::printf("kernel in use: %s; %d x %d pixels, one core each, best of %ld whole-process runs\n",
                ActiveKernel().name, Columns, Rows, repeat);
    double ratio = 1e300;
    try {
        for (const View& view : Views) {
            const QString animation = folder.filePath(QStringLiteral("view.xaf"));
            QFile file(animation);
            // The same file serves each view in turn, so the one before has to be cut away.
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw std::runtime_error("cannot write " + animation.toStdString());
            // The order matters: the width is multiplied first, which makes the whole a
            // floating-point calculation. Rows / Columns alone would be an integer division, 1500
            // / 2000 = 0. The home view's 3.267 gives 2.45025.
            const double height = std::stod(view.width) * Rows / Columns;
            // The height alone is calculated here; 17 significant digits are enough to read back
            // the same double.
            file.write(QStringLiteral("(initstate)\n(formula 'mandel)\n(maxiter %1)\n(view %2 %3 %4 %5)\n")
                           .arg(view.limit)
                           .arg(view.re, view.im, view.width)
                           .arg(height, 0, 'g', 17)
                           .toUtf8());
            // Writes out what is still buffered, before XaoS opens the file.
            file.close();
            const std::string size = std::to_string(Columns) + "x" + std::to_string(Rows);
            // XaoS writes anim000000.png in its working folder: it runs in ours.
            const std::string xaosCommand = "cd '" + folder.path().toStdString() + "' && exec '" + xaos
                                            + "' -render view.xaf -size " + size
                                            + " -alwaysrecalc -range 0 -threads 1";
            // Through `exec` the shell turns into XaoS: the wait and the exit status are then
            // those of XaoS itself, and the shell adds little more than its own start.
            const double peer = BestSeconds(repeat, {"/bin/sh", "-c", xaosCommand}, "xaos");
            // Starts once XaoS has made its last run, so the two never compete for the processor.
            const double ours = BestSeconds(
                repeat,
                {renderPath.toStdString(), "--center", std::string(view.re) + "," + view.im, "--width", view.width,
                 "--size", size, "--limit", std::to_string(view.limit), "--threads", "1", "--quiet", "--out",
                 folder.filePath(QStringLiteral("fernol.png")).toStdString()},
                "fernol-render");
            std::printf("%s (%s, %s i, %s wide, limit %d): XaoS %.3f s, Fernol %.3f s, XaoS / Fernol %.2f\n", view.name,
                        view.re, view.im, view.width, view.limit, peer, ours, peer / ours);
            PrintShares(view);
            std::fflush(stdout);
            // Ratios of 3.1, 2.4, 5.0 and 2.9 would end as 2.400.
            ratio = std::min(ratio, peer / ours);
        }
    } catch (const std::exception& error) {
        // A failure in one view ends the benchmark without a ratio line, so no figure is given for
        // a part of the views.
        std::fprintf(stderr, "fernol-bench peer: %s\n", error.what());
        return 1;
    }
    std::printf("ratio: %.3f\n", ratio);
    return 0;
}

} // namespace

const Subcommand PeerBench{"peer", "fernol-render against XaoS on one core", Help, Run};
