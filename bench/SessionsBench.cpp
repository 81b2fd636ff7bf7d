/*
 * Loads one server with many sessions at once, checks every result against a local computation and
 * watches the server's memory over several rounds. runRound deals the sessions out to client
 * threads running runShare, and a barrier shared with the main thread keeps both sides in step:
 * open and start, collect, close. The main thread samples memory while the clients are held at the
 * barrier, so every sample belongs to a known state. Both sides have to arrive at the barrier the
 * same number of times, or the round hangs. Wrong and lost results are tallied per thread, added
 * up, and decide the exit code.
 */
#include "Subcommand.h"

#include "BenchOptions.h"
#include "BenchServers.h"
#include "CalcParams.h"
#include "PixelBuffer.h"
#include "RunMeasure.h"
#include "SafeFernolCalc.h"
#include "StripKernel.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* Help =
    "Usage: fernol-bench sessions [--sessions N] [--threads N] [--rounds N] [--server PATH]\n"
    "Holds many sessions on one server at once and checks that every one is served\n"
    "exactly. One real FernolServ is started with a fresh access key in a private\n"
    "registry and runtime folder, serving its local socket and TLS on a free loopback\n"
    "port, and killed at the end. Over each transport in turn, each round opens N\n"
    "sessions (default 200), each a connection of its own with one calculator and its\n"
    "own small job (16 x 12 pixels at limit 1000, every session another region), spread\n"
    "over --threads client threads (default 4). Every job is started before any is\n"
    "collected, so the server holds all sessions and queues all jobs at once. Then each\n"
    "result is read and compared with the same job computed in this process; last all\n"
    "sessions close. --rounds (default 2) repeats that, to show that memory comes back.\n"
    "Prints per round the results exact, wrong and lost, the time, and the server's\n"
    "resident memory (VmRSS of /proc) before the sessions open, at the peak (the largest\n"
    "of its values with all sessions open, after the jobs were queued and after the\n"
    "results were read) and after they closed; and last 'ratio: VALUE' = the server's\n"
    "memory after the last round / before the first, of the transport where it grew most.\n"
    "--server PATH runs that FernolServ instead of the one built with this program.\n";

constexpr std::int32_t Cols = 16;
constexpr std::int32_t Lines = 12;
constexpr std::int32_t Limit = 1000;
constexpr auto CollectDeadline = std::chrono::seconds(120);

enum class Transport { Local, Tls };

// A region of its own for every session: a grid of tiles over the home view.
CalcParams sessionJob(int session)
{
    CalcParams job;
    job.Cols = Cols;
    job.Lines = Lines;
    job.IterMax = Limit;
    job.ReStep = 1.0 / 128;
    job.ImStep = job.ReStep;
    // Sessions fill rows of 20 tiles. Session 25 is column 5 of row 1, so ReStart is -2.25 + 5 *
    // 16 / 128 = -1.625 and ImStart is -1.125 + 12 / 128 = -1.03125. The step is a power of two,
    // so these starts are exact in binary.
    job.ReStart = -2.25 + (session % 20) * Cols * job.ReStep;
    job.ImStart = -1.125 + (session / 20 % 16) * Lines * job.ImStep;
    return job;
}

// VmRSS of the process, in MB.
double residentMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        throw EBenchError("cannot read the server's memory: " + status.fileName().toStdString());
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The line reads like "VmRSS:   20480 kB": cutting off the six characters of the tag and
        // trimming leaves the number as the first word, and 20480 / 1024 gives 20 MB.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    throw EBenchError("no VmRSS in " + status.fileName().toStdString());
}

// Each client thread writes to a tally of its own, so no lock is needed. The tallies are added up
// after the threads have ended.
struct Outcome {
    int exact = 0;
    int wrong = 0;
    int lost = 0;
    std::string firstProblem;

    // count is one of this object's own counters, which lets the caller choose between wrong and
    // lost. Only the first message is kept, as later failures often follow from the same cause.
    void fail(int& count, const std::string& problem)
    {
        ++count;
        if (firstProblem.empty())
            firstProblem = problem;
    }
};

// A null calc marks a session that failed to open, and collected one whose result is settled for
// good or ill. Collecting skips both, so each session is counted once.
struct Session {
    int index = 0;
    CalcParams job;
    ole::ComPtr<IFernolCalc> calc;
    bool collected = false;
};

// One client thread's share of the sessions, phase by phase; every phase ends at the
// barrier, whatever happened, so the main thread can read the server's memory there.
void runShare(const BenchServers& servers, Transport transport, std::vector<Session>& sessions, Outcome& outcome,
              std::barrier<>& phases)
{
    for (Session& session : sessions) {
        try {
            // Create is not told which server to use, so the local transport relies on measure
            // having called reachLocally beforehand.
            session.calc = transport == Transport::Local ? CoFernolCalc::Create() : servers.create(0);
            const SafeFernolCalc calc(session.calc);
            calc.SetAll(WriteCalcParams(session.job));
            calc.StartCalc();
        } catch (const std::exception& error) {
            // Clearing calc keeps the session out of the collecting loop, where it would be
            // counted a second time. The thread carries on with its other sessions and still gets
            // to the barrier.
            session.calc = nullptr;
            outcome.fail(outcome.lost, "session " + std::to_string(session.index) + ": " + error.what());
        }
    }
    phases.arrive_and_wait(); // all open, all queued
    // Between these two arrivals the main thread reads the server's memory. This second one holds
    // the clients back until it has, so that no result is fetched in the meantime.
    phases.arrive_and_wait();

    const auto start = Clock::now();
    std::vector<std::int32_t> expected;
    // Every pass visits all unsettled sessions once and sets pending again if one of them is still
    // computing. A slow job therefore doesn't hold up the collecting of the others.
    for (bool pending = true; pending;) {
        pending = false;
        for (Session& session : sessions) {
            if (!session.calc || session.collected)
                continue;
            try {
                const SafeFernolCalc calc(session.calc);
                // This thread hasn't stopped the job yet, so a false here means that the server
                // gave it up. It is checked before CurLine, since a dropped job might never reach
                // its last line and would be polled until the deadline.
                if (!calc.Calculating()) {
                    session.collected = true;
                    outcome.fail(outcome.lost, "session " + std::to_string(session.index) + ": its job was dropped");
                    continue;
                }
                if (calc.CurLine() < Lines) {
                    pending = true;
                    continue;
                }
                calc.StopCalc();
                const std::vector<std::int32_t> pixels = ReadPixelBuffer(calc.VPixels(), Cols, Lines);
                session.collected = true;
                // The expected pixels are computed on the client thread during the collecting
                // phase, so this work is part of the round's printed time.
                ComputeStrip(session.job, expected);
                if (pixels == expected)
                    ++outcome.exact;
                else
                    outcome.fail(outcome.wrong, "session " + std::to_string(session.index) + ": pixels differ");
            } catch (const std::exception& error) {
                // An error settles the session too. Without this the next pass would try it again
                // and count it as lost once more.
                session.collected = true;
                outcome.fail(outcome.lost, "session " + std::to_string(session.index) + ": " + error.what());
            }
        }
        // Past the deadline, all that is still open counts as lost and the loop ends normally. An
        // exception here would skip the remaining arrivals and leave the main thread waiting at
        // the barrier.
        if (pending && Clock::now() - start > CollectDeadline) {
            for (Session& session : sessions)
                if (session.calc && !session.collected)
                    outcome.fail(outcome.lost, "session " + std::to_string(session.index) + ": not complete in time");
            break;
        }
        if (pending)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    phases.arrive_and_wait(); // all results read, sessions still open
    // Keeps the sessions open until the main thread has taken its second memory reading.
    phases.arrive_and_wait();
    // Sockets go on the thread that made them.
    for (Session& session : sessions)
        session.calc = nullptr;
}

struct RoundFigures {
    Outcome outcome;
    double seconds = 0;
    double before = 0;
    double peak = 0;
    double after = 0;
};

// The main thread's side of a round. Its four arrivals at the barrier pair with the four in
// runShare, so a change to one side needs the same change to the other.
RoundFigures runRound(const BenchServers& servers, Transport transport, int sessionCount, int threadCount)
{
    const qint64 pid = servers.processId(0);
    RoundFigures figures;
    figures.before = residentMb(pid);
    std::vector<std::vector<Session>> shares(static_cast<std::size_t>(threadCount));
    // Deals the sessions out in turn: 10 sessions over 4 threads make shares of 3, 3, 2 and 2.
    // With more threads than sessions some shares are empty, but their threads still take part in
    // the barrier.
    for (int i = 0; i < sessionCount; ++i)
        shares[std::size_t(i % threadCount)].push_back({i, sessionJob(i), nullptr, false});
    // The vectors get their full size before any thread starts and don't grow afterwards, so the
    // references handed to the threads stay valid.
    std::vector<Outcome> outcomes(static_cast<std::size_t>(threadCount));
    // One place for each client thread and one for this thread: with 4 threads, a phase ends at
    // the fifth arrival.
    std::barrier<> phases(threadCount + 1);

    const auto start = Clock::now();
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < threadCount; ++t) {
        // t is captured by value because the loop changes it while the threads are already
        // running. Everything else is captured by reference and outlives the threads, which are
        // waited for below.
        threads.emplace_back(QThread::create([&, t] {
            runShare(servers, transport, shares[std::size_t(t)], outcomes[std::size_t(t)], phases);
        }));
        threads.back()->start();
    }
    phases.arrive_and_wait();
    // All sessions are open and their jobs queued, and the clients are waiting at their second
    // arrival.
    const double queued = residentMb(pid);
    phases.arrive_and_wait();
    // The arrival before this one lets the clients start collecting; this one waits until the last
    // of them has finished.
    phases.arrive_and_wait();
    // Covers opening, the first memory reading and collecting, but not the closing of the
    // sessions.
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The larger of two samples, not a continuous maximum: a spike between them goes unseen. The
    // clients still hold their sessions open at this point.
    figures.peak = std::max(queued, residentMb(pid));
    // Lets the clients release their sessions. Waiting for the threads afterwards makes sure that
    // all of them have done so before the memory is read again.
    phases.arrive_and_wait();
    for (auto& thread : threads)
        thread->wait();

    // The server drops a session when it sees its connection end: give it a moment.
    QThread::msleep(300);
    figures.after = residentMb(pid);
    for (const Outcome& outcome : outcomes) {
        figures.outcome.exact += outcome.exact;
        figures.outcome.wrong += outcome.wrong;
        figures.outcome.lost += outcome.lost;
        // Keeps the message of the lowest-numbered thread that had a problem, which need not be
        // the earliest in time.
        if (figures.outcome.firstProblem.empty())
            figures.outcome.firstProblem = outcome.firstProblem;
    }
    return figures;
}

int measure(long sessionCount, long threadCount, long rounds, const QString& serverPath)
{
    BenchServers servers(serverPath);
    servers.start(1);
    servers.reachLocally(0);
    std::printf("server: one FernolServ (pid %lld), its local socket and TLS on %s; %ld sessions at once, "
                "%ld client threads, jobs of %d x %d pixels at limit %d\n",
                servers.processId(0), qPrintable(servers.machines().value(0)), sessionCount, threadCount, Cols, Lines,
                Limit);
    double worstGrowth = 0;
    int failures = 0;
    // Both transports use the same server process, so the TLS rounds start from whatever memory
    // the local rounds left behind.
    for (const Transport transport : {Transport::Local, Transport::Tls}) {
        const char* name = transport == Transport::Local ? "local" : "tls";
        double first = 0;
        double last = 0;
        for (long round = 1; round <= rounds; ++round) {
            const RoundFigures f = runRound(servers, transport, int(sessionCount), int(threadCount));
            std::printf("%s round %ld: %d exact, %d wrong, %d lost in %.2f s; server memory: before %.1f MB, "
                        "peak %.1f MB, after %.1f MB\n",
                        name, round, f.outcome.exact, f.outcome.wrong, f.outcome.lost, f.seconds, f.before, f.peak,
                        f.after);
            if (!f.outcome.firstProblem.empty())
                std::printf("  first problem: %s\n", f.outcome.firstProblem.c_str());
            failures += f.outcome.wrong + f.outcome.lost;
            if (round == 1)
                first = f.before;
            // Overwritten in every round, so that after the loop it holds the last round's value,
            // while first keeps the one from before round 1.
            last = f.after;
        }
        // If one transport goes from 20 MB to 25 MB and the other from 25 MB to 26 MB, their
        // ratios are 1.25 and 1.04, and 1.250 is printed.
        worstGrowth = std::max(worstGrowth, last / first);
    }
    std::printf("ratio: %.3f\n", worstGrowth);
    // Only wrong or lost results make the run fail. Memory growth is reported through the ratio
    // and leaves the exit code alone.
    return failures == 0 ? 0 : 1;
}

int run(int argc, char** argv)
{
    long sessionCount = 200;
    long threadCount = 4;
    long rounds = 2;
    QString serverPath;
    // The upper bounds of 400 sessions and 64 threads fit easily in an int, so the casts in the
    // call to runRound lose nothing.
    if (!ParseBenchOptions(argc, argv,
                           {{"--sessions", &sessionCount, 1, 400},
                            {"--threads", &threadCount, 1, 64},
                            {"--rounds", &rounds, 1, 100},
                            {.name = "--server", .path = &serverPath}}))
        return 2;
    return RunMeasure<QCoreApplication>(argv[0], "sessions",
                                        [&] { return measure(sessionCount, threadCount, rounds, serverPath); });
}

} // namespace

const Subcommand SessionsBench{"sessions", "Many sessions at once on one server, every result exact", Help, run};
