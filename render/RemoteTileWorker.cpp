#include "RemoteTileWorker.h"

#include "TileComputation.h"
#include "TilePlan.h"

#include "PixelBuffer.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>

namespace {

using Clock = PolledTileWorker::Clock;
using Seconds = std::chrono::duration<double>;

// Within this magnitude no pass of EscapeCount can fault: before a pass |x| and |y| are
// at most 2, so after it they stay below the coordinate plus 4, and their squares far
// below the largest double. A server that meets a fault cannot tell it (its calculator
// stays busy for ever), so a tile beyond this is computed here, where the fault is
// reported as Direct rendering reports it.
constexpr double FaultFreeMagnitude = 0x1p+510;

// A tile should take a server this long, or this many of its calls' round trips if
// more: long enough that a tile's four calls are a small share of it (a call that
// changes state costs a busy server more than its round trip), and that the next tile
// is queued there long before this one ends; short enough that the picture's last
// tiles, cut smaller, end about together.
constexpr double TileSeconds = 0.15;
constexpr double TileCalls = 10;
// The picture's last tiles, cut smaller so that they end together, still take a server
// as long as a tile's four calls: a shorter one would leave the server waiting for them.
constexpr double TileCallsLeast = 4;
// What a fast core takes for a cheap pixel.
constexpr double FastSecondsPerPixel = 1e-7;

// A tile is asked about a little before it is expected done, so the cost measured
// follows a server that became faster; then when the rest is due at the pace seen.
// Every question is a call the server serves between its pixels: few are asked.
constexpr double EarlyShare = 0.95;
// A pace that is only a bound (a tile done when first asked about, as short tiles over
// a long round trip are) says nothing of when the next tile is done: it is asked about
// as an unmeasured one is, and grows at least by this factor, until a tile is seen
// under way.
constexpr std::int64_t BoundGrowth = 16;
constexpr auto ShortestPollWait = std::chrono::microseconds(200);
constexpr auto LongestPollWait = std::chrono::milliseconds(50);
constexpr auto FirstPollWait = std::chrono::milliseconds(1);

bool MayFault(const TileJob& job)
{
    const auto beyond = [](double value) { return !(std::fabs(value) <= FaultFreeMagnitude); };
    return std::any_of(job.Re.begin(), job.Re.end(), beyond) || std::any_of(job.Im.begin(), job.Im.end(), beyond);
}

Clock::duration FromSeconds(double seconds)
{
    return std::chrono::duration_cast<Clock::duration>(Seconds(seconds));
}

// A new measure folded into what was measured before.
double Folded(double before, double measured)
{
    return before > 0 ? 0.5 * (before + measured) : measured;
}

} // namespace

RemoteTileWorker::RemoteTileWorker(std::shared_ptr<Server> server, ole::ComPtr<IFernolCalc> calc)
    : server_(std::move(server)), job_(SafeFernolCalc(std::move(calc)))
{
}

RemoteTileWorker::~RemoteTileWorker()
{
    std::lock_guard lock(server_->Mutex);
    setBusy(false);
}

QString RemoteTileWorker::name() const
{
    return server_->Name;
}

void RemoteTileWorker::setBusy(bool busy)
{
    std::deque<const RemoteTileWorker*>& order = server_->Busy;
    if (busy)
        order.push_back(this);
    else
        order.erase(std::remove(order.begin(), order.end(), this), order.end());
}

template <class Calls>
auto RemoteTileWorker::reach(std::unique_lock<std::mutex>& lock, Calls&& calls)
{
    if (!server_->Failure.isEmpty())
        throw EWorkerLost(server_->Failure.toStdString());
    lock.unlock();
    try {
        auto result = calls();
        lock.lock();
        return result;
    } catch (const std::exception& error) {
        lock.lock();
        setBusy(false);
        if (server_->Failure.isEmpty())
            server_->Failure = QString::fromUtf8(error.what());
        throw EWorkerLost(error.what());
    }
}

void RemoteTileWorker::measureCall(Clock::time_point since, int calls)
{
    server_->SecondsPerCall = Folded(server_->SecondsPerCall, Seconds(Clock::now() - since).count() / calls);
}

// Before its pace is known, a server's tile is what a fast core computes in the time of
// a tile's calls, and no less than a plain tile: over a long round trip the first
// tiles are not all calls, and a slower server's first tile only takes longer.
std::int64_t RemoteTileWorker::UnmeasuredPixels() const
{
    const double pixels = TileCallsLeast * server_->SecondsPerCall / FastSecondsPerPixel;
    return std::clamp<std::int64_t>(std::llround(pixels), std::int64_t(TileSide) * TileSide, MaxTilePixels);
}

// The first tile's size follows the round trip: it is measured by one call first, on
// the thread that drives this calculator (not while connecting, when a server may be
// slow to answer for other reasons).
void RemoteTileWorker::measureRoundTrip(std::unique_lock<std::mutex>& lock)
{
    const Clock::time_point asked = Clock::now();
    reach(lock, [&] { return job_.linesDone(); });
    measureCall(asked, 1);
    server_->RoundTripMeasured = true;
}

std::int64_t RemoteTileWorker::wantedPixels() const
{
    std::unique_lock lock(server_->Mutex);
    if (!server_->RoundTripMeasured)
        const_cast<RemoteTileWorker*>(this)->measureRoundTrip(lock);
    if (server_->SecondsPerPixel <= 0)
        return UnmeasuredPixels();
    const double seconds = std::max(TileSeconds, TileCalls * server_->SecondsPerCall);
    std::int64_t wanted = std::llround(seconds / server_->SecondsPerPixel);
    if (server_->PaceIsBound)
        wanted = std::max(wanted, BoundGrowth * server_->LastPixels);
    return std::clamp<std::int64_t>(wanted, 256, MaxTilePixels);
}

std::int64_t RemoteTileWorker::leastPixels() const
{
    std::lock_guard lock(server_->Mutex);
    if (server_->SecondsPerPixel <= 0)
        return UnmeasuredPixels();
    const double seconds = TileCallsLeast * server_->SecondsPerCall;
    std::int64_t least = std::llround(seconds / server_->SecondsPerPixel);
    // A tile done before it was first asked about took no longer than its calls.
    if (server_->PaceIsBound)
        least = std::max(least, BoundGrowth * server_->LastPixels);
    return std::clamp<std::int64_t>(least, 256, MaxTilePixels);
}

void RemoteTileWorker::start(const TileJob& job)
{
    std::unique_lock lock(server_->Mutex);
    if (!server_->Failure.isEmpty())
        throw EWorkerLost(server_->Failure.toStdString());
    area_ = job.Area;
    here_.reset();
    started_ = Clock::now();
    due_ = started_;
    if (MayFault(job)) {
        here_ = job;
        return;
    }
    CalcParams params;
    params.ColStart = 0;
    params.Cols = job.Area.Cols;
    params.Lines = job.Area.Lines;
    params.CurLine = 0;
    params.IterMax = job.Limit;
    params.ReStart = job.Re.front();
    params.ImStart = job.Im.front();
    params.ReStep = job.Step;
    params.ImStep = job.Step;
    reach(lock, [&] {
        job_.send(params);
        return true;
    });
    measureCall(started_, 2);
    setBusy(true);
    seenRunning_ = false;
    // The server takes its tiles in the order they were started.
    const Clock::time_point now = Clock::now();
    reached_ = now - FromSeconds(server_->SecondsPerCall / 2);
    const Clock::time_point begins = std::max(now, server_->QueueEnd);
    if (server_->SecondsPerPixel > 0 && !server_->PaceIsBound) {
        const double seconds = double(area_.pixels()) * server_->SecondsPerPixel;
        server_->QueueEnd = begins + FromSeconds(seconds);
        due_ = begins + FromSeconds(EarlyShare * seconds);
    } else {
        server_->QueueEnd = begins;
        due_ = now + FirstPollWait;
    }
    firstWait_ = FirstPollWait;
}

Clock::time_point RemoteTileWorker::due() const
{
    std::lock_guard lock(server_->Mutex);
    return due_;
}

bool RemoteTileWorker::finished(std::span<std::uint32_t> colours)
{
    std::unique_lock lock(server_->Mutex);
    if (here_) {
        lock.unlock();
        const std::atomic<bool> never = false;
        ComputeTile(*here_, colours, never);
        here_.reset();
        return true;
    }
    // A server computes its jobs one after the other in the order they were started:
    // until the first of them is done, no later one is.
    if (server_->Failure.isEmpty() && !server_->Busy.empty() && server_->Busy.front() != this) {
        due_ = std::max(Clock::now() + ShortestPollWait, server_->Busy.front()->due_);
        return false;
    }
    // Only this calculator's own session starts and stops its jobs, so Calculating is
    // true throughout: CurLine alone tells when the tile is done.
    const Clock::time_point asked = Clock::now();
    const std::int32_t line = reach(lock, [&] { return job_.linesDone(); });
    measureCall(asked, 1);
    const Clock::time_point now = Clock::now();
    // The server read CurLine about half the call after it was asked; the tile began
    // there when its StartCalc arrived, or when the one before it was done.
    const Clock::time_point read = asked + (now - asked) / 2;
    const Clock::time_point began = std::max(reached_, server_->LastDone);
    if (line < area_.Lines) {
        seenRunning_ = true;
        Clock::duration rest;
        if (line > 0) {
            rest = (read - began) * (area_.Lines - line) / line;
        } else if (server_->SecondsPerPixel > 0 && !server_->PaceIsBound) {
            rest = std::max<Clock::duration>(began + FromSeconds(double(area_.pixels()) * server_->SecondsPerPixel) - now,
                                             firstWait_);
            firstWait_ *= 2;
        } else {
            rest = firstWait_;
            firstWait_ *= 2;
        }
        due_ = now + std::clamp<Clock::duration>(rest, ShortestPollWait, LongestPollWait);
        return false;
    }
    setBusy(false);
    const double pace = Seconds(std::max(read - began, Clock::duration(0))).count() / double(area_.pixels());
    // A bound is no measure to fold in: what a tile seen under way measured stays.
    if (seenRunning_ || server_->PaceIsBound || server_->SecondsPerPixel <= 0) {
        server_->SecondsPerPixel =
            seenRunning_ && !server_->PaceIsBound ? Folded(server_->SecondsPerPixel, pace) : pace;
        server_->PaceIsBound = !seenRunning_;
    }
    server_->LastPixels = area_.pixels();
    server_->LastDone = read;
    return reach(lock, [&] {
        const CalcJob::Collected collected = job_.collectDone();
        ReadPixelBuffer(collected.Pixels, area_.Cols, area_.Lines, colours);
        return true;
    });
}

void RemoteTileWorker::stop() noexcept
{
    std::unique_lock lock(server_->Mutex);
    here_.reset();
    const auto& order = server_->Busy;
    const bool busy = std::find(order.begin(), order.end(), this) != order.end();
    const bool first = busy && order.front() == this;
    setBusy(false);
    if (first)
        server_->LastDone = Clock::now();
    if (!busy || !server_->Failure.isEmpty())
        return;
    lock.unlock();
    try {
        job_.stop();
    } catch (const std::exception& error) {
        lock.lock();
        if (server_->Failure.isEmpty())
            server_->Failure = QString::fromUtf8(error.what());
    }
}

namespace {

// What the calculators' threads tell the caller once each calculator is made, or
// could not be.
struct Connecting {
    std::mutex Mutex;
    std::condition_variable Changed;
    std::size_t Left = 0;
    std::vector<std::optional<QString>> Failures;          // per calculator
    std::vector<std::unique_ptr<PolledTileWorker>> Made; // per calculator
    std::vector<bool> Settled;                             // per calculator: made or failed
    bool Abandoned = false;
};

} // namespace

std::vector<PolledGroup> ConnectRemoteTileWorkers(
    const QStringList& servers, int jobsPerServer,
    const std::function<void(const QString& server, const QString& reason)>& leftOut,
    const std::function<bool()>& interrupted)
{
    const auto jobs = std::size_t(std::max(jobsPerServer, 0));
    const std::size_t total = std::size_t(servers.size()) * jobs;
    auto connecting = std::make_shared<Connecting>();
    connecting->Left = total;
    connecting->Failures.resize(total);
    connecting->Made.resize(total);
    connecting->Settled.resize(total);
    std::vector<PolledGroup> groups(total);
    for (std::size_t slot = 0; slot < total; ++slot) {
        const qsizetype index = qsizetype(slot / jobs);
        if (slot % jobs == 0) {
            auto server = std::make_shared<RemoteTileWorker::Server>();
            server->Name = servers[index];
            for (std::size_t job = 0; job < jobs; ++job) {
                groups[slot + job].Kin = int(index);
                groups[slot + job].Thread = std::make_unique<CallThread>();
                groups[slot + job].Thread->post([connecting, server, first = slot, slot = slot + job] {
                    std::unique_ptr<PolledTileWorker> calculator;
                    std::optional<QString> failure;
                    {
                        // The server's first calculator is made alone: one made by local
                        // activation starts the server the others then reach.
                        std::unique_lock lock(connecting->Mutex);
                        connecting->Changed.wait(lock, [&] {
                            return connecting->Abandoned || slot == first || connecting->Settled[first];
                        });
                        if (connecting->Abandoned)
                            return;
                        if (slot != first)
                            failure = connecting->Failures[first];
                    }
                    try {
                        if (!failure) {
                            calculator =
                                std::make_unique<RemoteTileWorker>(server, CoFernolCalc::CreateRemote(server->Name));
                        }
                    } catch (const std::exception& error) {
                        failure = QString::fromUtf8(error.what());
                    }
                    std::lock_guard lock(connecting->Mutex);
                    // Made here, released here.
                    if (connecting->Abandoned)
                        return;
                    connecting->Failures[slot] = failure;
                    connecting->Made[slot] = std::move(calculator);
                    connecting->Settled[slot] = true;
                    --connecting->Left;
                    connecting->Changed.notify_all();
                });
            }
        }
    }
    const auto take = [&](std::size_t slot) {
        if (connecting->Made[slot])
            groups[slot].Workers.push_back(std::move(connecting->Made[slot]));
    };
    std::unique_lock lock(connecting->Mutex);
    while (connecting->Left > 0) {
        if (interrupted()) {
            connecting->Abandoned = true;
            connecting->Changed.notify_all();
            lock.unlock();
            // The ones still connecting are not waited for.
            for (std::size_t slot = 0; slot < total; ++slot)
                take(slot);
            for (PolledGroup& group : groups)
                if (group.Workers.empty())
                    group.Thread->end(std::chrono::milliseconds(0));
            return {};
        }
        connecting->Changed.wait_for(lock, std::chrono::milliseconds(20));
    }
    std::vector<PolledGroup> reached;
    for (std::size_t first = 0; first < total; first += jobs) {
        const auto failed = std::find_if(connecting->Failures.begin() + std::ptrdiff_t(first),
                                         connecting->Failures.begin() + std::ptrdiff_t(first + jobs),
                                         [](const std::optional<QString>& failure) { return failure.has_value(); });
        for (std::size_t slot = first; slot < first + jobs; ++slot)
            take(slot);
        if (failed != connecting->Failures.begin() + std::ptrdiff_t(first + jobs)) {
            // The calculators made there are released on their threads.
            leftOut(servers[qsizetype(first / jobs)], **failed);
            continue;
        }
        for (std::size_t slot = first; slot < first + jobs; ++slot)
            reached.push_back(std::move(groups[slot]));
    }
    return reached;
}
