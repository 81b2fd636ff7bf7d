#include "Subcommand.h"

#include "BenchOptions.h"
#include "BenchServers.h"
#include "CalcParams.h"
#include "FernolServ_TLB.h"
#include "Frame.h"
#include "KeyFile.h"
#include "PixelBuffer.h"
#include "RunMeasure.h"
#include "RuntimeDirectory.h"
#include "SafeFernolCalc.h"
#include "ServerJob.h"
#include "Statistics.h"
#include "StripKernel.h"
#include "TlsSettings.h"

#include <QCborArray>
#include <QCborMap>
#include <QCoreApplication>
#include <QFile>
#include <QLocalSocket>
#include <QSslPreSharedKeyAuthenticator>
#include <QSslSocket>
#include <QThread>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <latch>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* Help =
    "Usage: fernol-bench admission [--clients N] [--jobs N] [--rounds N] [--peers N]\n"
    "                              [--server PATH]\n"
    "Shows that peers without the access key take nothing from the users who hold it.\n"
    "One real FernolServ is started with a fresh key, serving its local socket and TLS on\n"
    "a free loopback port. --rounds rounds (default 3) of three runs each, taking turns:\n"
    "without a flood, then with 600 and with 2000 plain TCP connections held open that\n"
    "never begin a handshake (one that the server closes is opened again at once), from\n"
    "127.0.0.2 as from another host. In each, N keyed TLS clients (from 127.0.0.1) and N\n"
    "local clients (default 50 each), each on a thread of its own with its own\n"
    "connection, run --jobs jobs each once all have connected (default 10; 16 x 12\n"
    "pixels at limit 1000, every client another region; so as many jobs are in flight\n"
    "in every run, however long connecting took) the way a client does: SetAll,\n"
    "StartCalc, CurLine polled\n"
    "every 2 ms, StopCalc, VPixels. Every result is compared with the same job computed\n"
    "here. Prints per run the jobs exact, wrong and lost, the refusals (a creation the\n"
    "server turned away), the median and 90th percentile job time, the median connection\n"
    "time and how often the flood was closed, then the same over all rounds. Then --peers\n"
    "(default 20) peers that do not read: half local, half TLS, each stores a 4 MB pixel\n"
    "buffer and asks 40 times for it without reading a reply; prints the server's peak\n"
    "resident memory (VmHWM). Last line 'ratio: VALUE' = the median job time of all\n"
    "rounds with 2000 connections flooding / without a flood.\n"
    "--server PATH runs that FernolServ instead of the one built with this program.\n";

constexpr std::int32_t Cols = 16;
constexpr std::int32_t Lines = 12;
constexpr std::int32_t Limit = 1000;

CalcParams clientJob(int client, int job)
{
    CalcParams params;
    params.Cols = Cols;
    params.Lines = Lines;
    params.IterMax = Limit;
    params.ReStep = 1.0 / 128;
    params.ImStep = params.ReStep;
    const int tile = client * 7 + job;
    params.ReStart = -2.25 + (tile % 20) * Cols * params.ReStep;
    params.ImStart = -1.125 + (tile / 20 % 16) * Lines * params.ImStep;
    return params;
}

qint64 statusKb(qint64 pid, const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        throw EBenchError("cannot read the server's memory");
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    throw EBenchError("no " + field.toStdString() + " in the server's status");
}

// 127.0.0.2: the keyed clients connect from 127.0.0.1.
constexpr in_addr_t FloodSource = 0x7F000002;

// Plain TCP connections held open on the port from a thread of their own; one the
// server closes is opened again at once.
class Flood {
public:
    Flood(quint16 port, int count) : port_(port), count_(count)
    {
        if (count_ > 0)
            thread_ = std::thread([this] { run(); });
    }
    ~Flood()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    long reopened() const { return reopened_; }
    // Once every connection has been opened.
    void waitUntilOpen() const
    {
        while (count_ > 0 && !open_)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

private:
    int openOne() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        // From another address than the clients', as a flood from another host comes:
        // all of 127/8 is this machine's loopback.
        // The port is picked at the connect, not the bind, so that no ports run out.
        const int late = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &late, sizeof late);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(FloodSource);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            ::close(fd);
            return -1;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        return fd;
    }

    void run()
    {
        std::vector<pollfd> fds(static_cast<std::size_t>(count_));
        for (pollfd& p : fds) {
            p.fd = openOne();
            p.events = POLLIN;
        }
        open_ = true;
        while (!stop_) {
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            for (pollfd& p : fds) {
                if (p.fd < 0) {
                    p.fd = openOne();
                    continue;
                }
                if (p.revents == 0)
                    continue;
                char byte;
                if (::recv(p.fd, &byte, 1, MSG_DONTWAIT) <= 0) {
                    ::close(p.fd);
                    p.fd = openOne();
                    ++reopened_;
                }
                p.revents = 0;
            }
        }
        for (pollfd& p : fds)
            if (p.fd >= 0)
                ::close(p.fd);
    }

    quint16 port_;
    int count_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> open_{false};
    std::atomic<long> reopened_{0};
    std::thread thread_;
};

struct RunFigures {
    int exact = 0;
    int wrong = 0;
    int lost = 0;
    int refused = 0;
    std::vector<double> jobSeconds;
    std::vector<double> connectSeconds;
    std::string firstProblem;

    void add(const RunFigures& other)
    {
        exact += other.exact;
        wrong += other.wrong;
        lost += other.lost;
        refused += other.refused;
        jobSeconds.insert(jobSeconds.end(), other.jobSeconds.begin(), other.jobSeconds.end());
        connectSeconds.insert(connectSeconds.end(), other.connectSeconds.begin(), other.connectSeconds.end());
        if (firstProblem.empty())
            firstProblem = other.firstProblem;
    }
};

// Every client's jobs start once all of them have connected, so that as many jobs
// are in flight at once in every run, however long the connections took.
void runClient(const BenchServers& servers, bool local, int client, int jobs, std::latch& connected,
               RunFigures& figures, std::mutex& lock)
{
    std::vector<double> times;
    double connect = 0;
    int exact = 0;
    int wrong = 0;
    int lost = 0;
    int refused = 0;
    std::string problem;
    bool arrived = false;
    try {
        const auto before = Clock::now();
        const SafeFernolCalc calc(local ? CoFernolCalc::Create() : servers.create(0));
        connect = std::chrono::duration<double>(Clock::now() - before).count();
        arrived = true;
        connected.arrive_and_wait();
        std::vector<std::int32_t> pixels;
        std::vector<std::int32_t> expected;
        for (int j = 0; j < jobs; ++j) {
            const CalcParams job = clientJob(client, j);
            try {
                const ServerJobTimes t = RunServerJob(calc, job, std::chrono::microseconds(0),
                                                      std::chrono::milliseconds(2), std::chrono::seconds(120), pixels);
                times.push_back(t.total());
                ComputeStrip(job, expected);
                if (pixels == expected)
                    ++exact;
                else
                    ++wrong;
            } catch (const std::exception& error) {
                ++lost;
                if (problem.empty())
                    problem = error.what();
            }
        }
    } catch (const std::exception& error) {
        ++refused;
        lost += jobs;
        problem = std::string(local ? "local" : "keyed") + " client " + std::to_string(client) + ": " + error.what();
    }
    if (!arrived)
        connected.count_down();
    const std::lock_guard guard(lock);
    figures.exact += exact;
    figures.wrong += wrong;
    figures.lost += lost;
    figures.refused += refused;
    figures.jobSeconds.insert(figures.jobSeconds.end(), times.begin(), times.end());
    if (refused == 0)
        figures.connectSeconds.push_back(connect);
    if (figures.firstProblem.empty() || (local && !problem.empty() && figures.firstProblem.find("local") == std::string::npos))
        figures.firstProblem = problem;
}

RunFigures runClients(const BenchServers& servers, int clients, int jobs)
{
    RunFigures figures;
    std::mutex lock;
    std::latch connected(2 * clients);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int c = 0; c < 2 * clients; ++c) {
        const bool local = c % 2 == 0;
        threads.emplace_back(
            QThread::create([&, c, local] { runClient(servers, local, c, jobs, connected, figures, lock); }));
        threads.back()->start();
    }
    for (auto& thread : threads)
        thread->wait();
    return figures;
}

// Peers that store a buffer and ask for it again and again without reading a reply.
double nonReadingPeak(const BenchServers& servers, int peers)
{
    constexpr qint64 BufferBytes = 4 * 1000 * 1000;
    constexpr int Gets = 40;
    const qint64 pid = servers.processId(0);
    const QByteArray key = rpc::readKeyFile(qEnvironmentVariable("FERNOL_KEY_FILE"));
    const QString machine = servers.machines().value(0);
    const auto frame = [](const QCborMap& map) { return rpc::encodeFrame(map.toCborValue()); };
    const auto call = [&](qint64 id, int opnum, const QCborArray& args) {
        return frame({{"v", 1}, {"op", "call"}, {"id", id}, {"obj", 1}, {"iid", IID_IFernolCalc.toString()},
                      {"opnum", opnum}, {"args", args}});
    };
    std::vector<std::unique_ptr<QIODevice>> sockets;
    for (int p = 0; p < peers; ++p) {
        std::unique_ptr<QIODevice> device;
        if (p % 2 == 0) {
            auto socket = std::make_unique<QLocalSocket>();
            socket->connectToServer(rpc::localSocketPath(CLASS_FernolCalc));
            if (!socket->waitForConnected(5000))
                throw EBenchError("a non-reading peer could not connect locally");
            device = std::move(socket);
        } else {
            auto socket = std::make_unique<QSslSocket>();
            socket->setSslConfiguration(rpc::pskConfiguration());
            QObject::connect(socket.get(), &QSslSocket::preSharedKeyAuthenticationRequired,
                             [&key](QSslPreSharedKeyAuthenticator* authenticator) {
                                 authenticator->setIdentity(rpc::PskIdentity);
                                 authenticator->setPreSharedKey(key);
                             });
            socket->connectToHostEncrypted(machine.section(':', 0, 0), machine.section(':', 1).toUShort());
            if (!socket->waitForEncrypted(5000))
                throw EBenchError("a non-reading peer's handshake failed");
            device = std::move(socket);
        }
        QByteArray out = frame({{"v", 1}, {"op", "create"}, {"id", 1}, {"clsid", CLASS_FernolCalc.toString()},
                                {"iid", IID_IFernolCalc.toString()}});
        out += call(2, 30, {QCborMap{{"vt", 0x2011},
                                     {"dims", QCborArray{QCborArray{0, BufferBytes}}},
                                     {"data", QByteArray(BufferBytes, '\x22')}}});
        for (int g = 0; g < Gets; ++g)
            out += call(3 + g, 29, {});
        // It reads nothing from here on: the system's buffers fill, then the server's.
        if (auto* local = qobject_cast<QLocalSocket*>(device.get()))
            local->setReadBufferSize(1);
        else if (auto* tls = qobject_cast<QSslSocket*>(device.get()))
            tls->setReadBufferSize(1);
        device->write(out);
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (device->bytesToWrite() > 0 && Clock::now() < until)
            device->waitForBytesWritten(50);
        sockets.push_back(std::move(device));
    }
    // The server answers each peer as far as it lets it: give it time to get there.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double peak = double(statusKb(pid, "VmHWM")) / 1024.0;
    sockets.clear();
    return peak;
}

std::string conditionName(int floodSize)
{
    return floodSize == 0 ? "no flood" : std::to_string(floodSize) + " connections flooding";
}

void printRun(const char* name, const RunFigures& f, double seconds, long reopened)
{
    std::printf("%s: %d exact, %d wrong, %d lost, %d refused in %.2f s; job time median %.2f ms, 90th percentile "
                "%.2f ms; connection median %.2f ms; flood connections closed by the server and opened again: %ld\n",
                name, f.exact, f.wrong, f.lost, f.refused, seconds, 1e3 * Median(f.jobSeconds),
                1e3 * Percentile(f.jobSeconds, 0.9), 1e3 * Median(f.connectSeconds), reopened);
    if (!f.firstProblem.empty())
        std::printf("  first problem: %s\n", f.firstProblem.c_str());
}

int measure(long clients, long jobs, long rounds, long peers, const QString& serverPath)
{
    // The flood and the clients hold thousands of descriptors; the server inherits it.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < 2000 + 4 * rlim_t(clients) + 256)
        throw EBenchError("the descriptor limit (" + std::to_string(limit.rlim_cur) + ") is too low for the flood");
    BenchServers servers(serverPath);
    servers.start(1);
    servers.reachLocally(0);
    const quint16 port = servers.machines().value(0).section(':', 1).toUShort();
    std::printf("server: one FernolServ (pid %lld) on its local socket and TLS %s; %ld keyed TLS and %ld local "
                "clients, %ld jobs each of %d x %d pixels at limit %d\n",
                servers.processId(0), qPrintable(servers.machines().value(0)), clients, clients, jobs, Cols, Lines,
                Limit);

    // The conditions take turns, round after round, so that a change in the machine's
    // load meanwhile falls on all of them alike.
    constexpr int FloodSizes[] = {0, 600, 2000};
    RunFigures pooled[3];
    double pooledSeconds[3] = {};
    long pooledReopened[3] = {};
    for (long round = 1; round <= rounds; ++round) {
        for (int c = 0; c < 3; ++c) {
            const Flood flood(port, FloodSizes[c]);
            flood.waitUntilOpen();
            if (FloodSizes[c] > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const auto start = Clock::now();
            const RunFigures f = runClients(servers, int(clients), int(jobs));
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            printRun(("round " + std::to_string(round) + ", " + conditionName(FloodSizes[c])).c_str(), f, seconds,
                     flood.reopened());
            pooled[c].add(f);
            pooledSeconds[c] += seconds;
            pooledReopened[c] += flood.reopened();
        }
    }
    int failures = 0;
    for (int c = 0; c < 3; ++c) {
        printRun(("all rounds, " + conditionName(FloodSizes[c])).c_str(), pooled[c], pooledSeconds[c],
                 pooledReopened[c]);
        failures += pooled[c].wrong + pooled[c].lost + pooled[c].refused;
    }
    const double quiet = Median(pooled[0].jobSeconds);
    const double flooded = Median(pooled[2].jobSeconds);
    std::printf("median job time flooded / not: %.3f with 600 connections, %.3f with 2000\n",
                quiet > 0 ? Median(pooled[1].jobSeconds) / quiet : 0.0, quiet > 0 ? flooded / quiet : 0.0);
    const double peak = nonReadingPeak(servers, int(peers));
    std::printf("server peak resident memory with %ld non-reading peers: %.1f MB (target below 600 MB)\n", peers, peak);
    std::printf("ratio: %.3f\n", quiet > 0 ? flooded / quiet : 0.0);
    return failures == 0 ? 0 : 1;
}

int run(int argc, char** argv)
{
    long clients = 50;
    long jobs = 10;
    long rounds = 3;
    long peers = 20;
    QString serverPath;
    if (!ParseBenchOptions(argc, argv,
                           {{"--clients", &clients, 1, 200},
                            {"--jobs", &jobs, 1, 1000},
                            {"--rounds", &rounds, 1, 100},
                            {"--peers", &peers, 0, 100},
                            {.name = "--server", .path = &serverPath}}))
        return 2;
    return RunMeasure<QCoreApplication>(argv[0], "admission",
                                        [&] { return measure(clients, jobs, rounds, peers, serverPath); });
}

} // namespace

const Subcommand AdmissionBench{"admission", "Peers without the key take nothing from those who hold it", Help, run};
