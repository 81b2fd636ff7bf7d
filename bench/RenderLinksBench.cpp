/*
 * Measures what network delay costs: one picture is computed on four local threads, then on four
 * servers behind delayed links, once per delay. Measure checks its requirements, takes the thread
 * time and the reference picture, and calls OverLinks for each delay. OverLinks builds hosts and
 * servers as local objects, so leaving it, normally or by an exception, takes them down before the
 * next delay. Signals are not acted on where they arrive: GoOn is polled during renders and server
 * starts, and CheckInterrupt turns a received signal into an exception.
 */
#include "Subcommand.h"

#include "BenchServers.h"
#include "LinkedHosts.h"
#include "RenderRuns.h"
#include "RunMeasure.h"

#include "InterruptSignals.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <unistd.h>

namespace {

constexpr const char* Help =
    "Usage: fernol-bench render-links [--repeat N] [--limit N] [--jobs N] [--view home|deep]\n"
    "                                 [--server PATH]\n"
    "Times fernol-render's computation of the 2000 x 1500 picture of the home view (limit\n"
    "10000 or N), or with --view deep of a view 1e-12 wide on the boundary in the\n"
    "seahorse valley, centred on -0.743643887037151 + 0.131825904205330i (limit 5000 or\n"
    "N), where four threads take seconds, on 4 calculation servers over real links\n"
    "against 4 threads of this machine. Each server runs in a network namespace of its\n"
    "own, behind a link that delays every packet by 5 ms each way (a 10 ms round trip),\n"
    "then by 20 ms (40 ms), through vde_switch and wirefilter; this process computes from\n"
    "a client namespace linked to all four. N calculators on each server (--jobs, default\n"
    "2 as fernol-render's). It needs root, vde_switch and wirefilter (scripts/setup.sh\n"
    "installs them), and removes the namespaces, links and servers it made when it ends,\n"
    "on a failure or Ctrl+C too. Every picture must equal the threads', or the benchmark\n"
    "fails. Each is run N times (--repeat, default 1) and the fastest run counts. Printed\n"
    "per link: 'server/thread: VALUE' = 4 servers over 4 threads (1 when a server core\n"
    "over that link does what a local one does), and last 'ratio: VALUE', the lowest of\n"
    "them.\n"
    "--server PATH runs that FernolServ instead of the one built with this program.\n";

// One port serves all four servers, as each listens on the address of its own host.
constexpr int Port = 7135;
constexpr int Servers4 = 4;
// One-way delays; the printed round trips are twice these, 10 and 40 ms. The first entry also
// seeds the lowest ratio in Measure.
constexpr int DelaysMs[] = {5, 20};

bool GoOn()
{
    return InterruptSignals::received() == 0;
}

// Throwing, rather than exiting, unwinds the stack, so the destructors of the hosts and servers
// made so far still run.
void CheckInterrupt()
{
    if (!GoOn())
        throw EBenchError("interrupted; what it made is removed");
}

// Four servers over links of `delayMs` each way against the threads' `seconds`.
double OverLinks(int delayMs, long repeat, std::int32_t limit, const PictureRegion& region, int jobs,
                 const QString& serverPath, QImage& reference)
{
    // Declaration order matters here, since destruction runs in reverse: the servers go first,
    // then the hosts, and last the folder whose path the hosts were given.
    QTemporaryDir folder;
    if (!folder.isValid())
        throw EBenchError("cannot create a temporary folder");
    LinkedHosts hosts(Servers4, folder.path(), LinkKind{delayMs, 0});
    if (!hosts.made())
        throw EBenchError("the hosts cannot be made: " + hosts.error().trimmed().toStdString());
    CheckInterrupt();
    // Gone before the hosts they run in.
    BenchServers servers(serverPath);
    for (int i = 0; i < Servers4; ++i) {
        const QString host = hosts.servers()[i];
        // The condition turns true on a signal as well as on a listening port, so that an
        // interrupted start need not wait for the server. CheckInterrupt right after it tells the
        // two cases apart.
        servers.startWrapped(LinkedHosts::inHost(host, {}), LinkedHosts::address(i) + QStringLiteral(":%1").arg(Port),
                             [&] { return !GoOn() || LinkedHosts::listening(host, Port); });
        CheckInterrupt();
    }
    // The servers are started before this process enters the client, and the whole render,
    // including the connections made by Servers, happens between enterClient and leaveClient.
    if (!hosts.enterClient())
        throw EBenchError(hosts.error().toStdString());
    const double seconds = FastestRender("4 servers", Servers(servers.machines(), jobs), limit, repeat, reference, GoOn,
                                         region);
    hosts.leaveClient();
    return seconds;
}

int Measure(long repeat, std::int32_t limit, bool deep, int jobs, const QString& serverPath)
{
    // Root and both programs are checked before anything is created, so a missing requirement ends
    // the run with nothing to take down.
    if (::geteuid() != 0)
        throw EBenchError("network namespaces of its own need root");
    for (const char* program : {"vde_switch", "wirefilter"})
        if (QStandardPaths::findExecutable(program).isEmpty())
            throw EBenchError(std::string(program) + " is not installed (scripts/setup.sh installs it)");
    // Installed ahead of the first render, because GoOn sees just those signals that
    // InterruptSignals has recorded.
    InterruptSignals::install();
    std::printf("picture: 2000 x 1500 pixels, %s view, limit %d; 4 servers with %d calculators each, each behind "
                "its own link\n",
                deep ? "deep" : "home", limit, jobs);
    const PictureRegion region = deep ? DeepBenchRegion() : PictureRegion{};
    QImage reference;
    // This run comes first and sets the reference picture, so the servers' pictures are compared
    // with the threads' one. Servers4 is the thread count too, which keeps both sides at four.
    const double threads =
        FastestRender("4 threads", LocalThreads(Servers4), limit, repeat, reference, GoOn, region);
    std::printf("4 threads: %.3f s\n", threads);
    double lowest = 0;
    for (const int delay : DelaysMs) {
        const double seconds = OverLinks(delay, repeat, limit, region, jobs, serverPath, reference);
        const double share = threads / seconds;
        // The first delay seeds the minimum, as the initial 0 would otherwise win. With 8 s on
        // threads, 10 s and then 16 s over the links give shares of 0.8 and 0.5, and the ratio is
        // 0.5.
        lowest = delay == DelaysMs[0] ? share : std::min(lowest, share);
        std::printf("4 servers, %d ms round trip: %.3f s\n", 2 * delay, seconds);
        std::printf("server/thread: %.3f (4 servers over %d ms round trips / 4 threads)\n", share, 2 * delay);
        // Output to a pipe or file is block buffered, so without the flush the figures of one
        // delay would stay hidden while the next is measured.
        std::fflush(stdout);
    }
    std::printf("ratio: %.3f\n", lowest);
    return 0;
}

int Run(int argc, char** argv)
{
    RenderBenchOptions options;
    // 0 marks "not given": the parser accepts no limit below 1, so a 0 that survives it selects
    // the view's own default, 5000 for deep or 10000 for home.
    options.Limit = 0;
    QString view = QStringLiteral("home");
    if (!ParseRenderBenchOptions(argc, argv, options, &view))
        return 2;
    const bool deep = view == QLatin1String("deep");
    const long limit = options.Limit > 0 ? options.Limit : deep ? 5000 : 10000;
    return RunMeasure<QCoreApplication>(argv[0], "render-links", [&] {
        return Measure(options.Repeat, std::int32_t(limit), deep, int(options.Jobs), options.ServerPath);
    });
}

} // namespace

const Subcommand RenderLinksBench{"render-links",
                                  "fernol-render's picture on 4 servers behind 10 and 40 ms round trips, against 4 threads",
                                  Help, Run};
