#include "TileScheduler.h"

#include "RenderFault.h"
#include "TilePlan.h"
#include "image/Drawing.h"

#include <QCoreApplication>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// A group's thread looks at a stop or a run's end at least this often, whatever its
// workers' tiles are due.
constexpr auto LongestPollWait = std::chrono::milliseconds(50);

} // namespace

// A tile handed to a worker; a copy of it handed to a second worker has the same id.
struct TileScheduler::Handed {
    std::uint64_t Id = 0;
    Tile Area;
};

// Shared by the caller and the worker threads, and kept alive by each of them: a worker
// left running after the run touches only this.
struct TileScheduler::State {
    PictureCoordinates Coordinates;
    std::int32_t Limit = 0;
    QImage Picture;
    uchar* Bits = nullptr;
    qsizetype Stride = 0;

    // A tile out with one worker or two.
    struct Flight {
        std::uint64_t Id = 0;
        Tile Area;
        int Copies = 1;
        int Group = 0;           // of the worker given it first
        bool Polled = false;     // that worker is a polled one
    };

    std::mutex Mutex;
    std::condition_variable Changed;
    std::deque<Tile> Waiting;
    std::int64_t WaitingPixels = 0;
    std::vector<Flight> InFlight; // in the order handed out
    std::uint64_t NextId = 1;
    std::int64_t TotalPixels = 0;
    std::int64_t PixelsLeft = 0;  // neither painted nor left out after a fault
    std::int64_t PixelsDone = 0;
    std::size_t WorkersLeft = 0;
    std::size_t Running = 0;      // threads and groups still under way
    std::atomic<bool> Stop = false;
    // Stopped, or every pixel done: workers end what they hold.
    std::atomic<bool> Over = false;
    QString Error;
    QStringList Notices;
    QSet<QString> LostNames;
    // The first pixel in row order known to fault, and its fault.
    std::int64_t FaultAt = std::numeric_limits<std::int64_t>::max();
    QString Fault;

    std::int64_t indexOf(std::int32_t x, std::int32_t y) const
    {
        // Re has one entry more than the picture has columns. With 425 columns, pixel (3, 2) has
        // index 2 * 425 + 3 = 853.
        return std::int64_t(y) * std::int64_t(Coordinates.Re.size() - 1) + x;
    }

    void stop()
    {
        Stop = true;
        Over = true;
        Changed.notify_all();
    }

    // The next tile for a worker of `group`, of about `wanted` pixels: one that waits,
    // or else a copy of one a polled worker of another group holds. A worker on a
    // thread of its own waits for one while others hold the tiles left; none once
    // the run is over.
    std::optional<Handed> take(int group, bool polled, std::int64_t wanted, std::int64_t least, bool wait)
    {
        std::unique_lock lock(Mutex);
        for (;;) {
            if (Over)
                return std::nullopt;
            if (std::optional<Handed> handed = nextWaiting(group, polled, wanted, least))
                return handed;
            if (std::optional<Handed> handed = copyOfHeld(group))
                return handed;
            if (!wait)
                return std::nullopt;
            Changed.wait(lock);
        }
    }

    // Whether a worker of `group` would be given a tile now.
    bool anyToTake(int group) const
    {
        return Over || !Waiting.empty() || std::any_of(InFlight.begin(), InFlight.end(), [&](const Flight& flight) {
            return copyable(flight, group);
        });
    }

    static bool copyable(const Flight& flight, int group)
    {
        return flight.Copies == 1 && flight.Polled && flight.Group != group;
    }

    // After a fault, only tiles that may hold an earlier one are still computed. Near
    // the end tiles shrink, so that the last ones end about together, though not below
    // `least`; no tile is more than half a worker's share of the whole picture.
    std::optional<Handed> nextWaiting(int group, bool polled, std::int64_t wanted, std::int64_t least)
    {
        const auto halves = std::int64_t(2 * std::max<std::size_t>(WorkersLeft, 1));
        const std::int64_t share = WaitingPixels / halves;
        least = std::min(least, TotalPixels / halves);
        wanted = std::min(wanted, std::max({share, least, std::int64_t(TileSide) * TileSide}));
        while (!Waiting.empty()) {
            const Tile tile = CutFront(Waiting, wanted);
            WaitingPixels -= tile.pixels();
            if (Waiting.empty())
                Changed.notify_all(); // idle workers may take copies now
            if (indexOf(tile.X, tile.Y) < FaultAt) {
                InFlight.push_back({NextId++, tile, 1, group, polled});
                return Handed{InFlight.back().Id, tile};
            }
            pixelsSettled(tile.pixels());
        }
        return std::nullopt;
    }

    // Once no tile waits, the oldest one a polled worker of another group holds.
    std::optional<Handed> copyOfHeld(int group)
    {
        if (!Waiting.empty())
            return std::nullopt;
        for (Flight& flight : InFlight) {
            if (copyable(flight, group)) {
                ++flight.Copies;
                return Handed{flight.Id, flight.Area};
            }
        }
        return std::nullopt;
    }

    std::vector<Flight>::iterator flight(std::uint64_t id)
    {
        return std::find_if(InFlight.begin(), InFlight.end(), [id](const Flight& f) { return f.Id == id; });
    }

    // False once the tile was painted by the other worker given it, or left out.
    bool stillWanted(const Handed& handed)
    {
        std::lock_guard lock(Mutex);
        return !Over && flight(handed.Id) != InFlight.end();
    }

    void pixelsSettled(std::int64_t pixels)
    {
        PixelsLeft -= pixels;
        if (PixelsLeft == 0) {
            Over = true;
            Changed.notify_all();
        }
    }

    // The spans point into Coordinates, so a job is usable only while this State lives.
    TileJob job(const Tile& tile) const
    {
        return {tile, std::span<const double>(Coordinates.Re).subspan(std::size_t(tile.X), std::size_t(tile.Cols)),
                std::span<const double>(Coordinates.Im).subspan(std::size_t(tile.Y), std::size_t(tile.Lines)),
                Coordinates.Step, Limit};
    }

    // The first result for a tile is painted; a copy's later one is the same pixels.
    void paint(const Handed& handed, std::span<const std::uint32_t> colours)
    {
        std::lock_guard lock(Mutex);
        const auto found = flight(handed.Id);
        if (Stop || found == InFlight.end())
            return;
        const Tile& tile = handed.Area;
        for (std::int32_t r = 0; r < tile.Lines; ++r) {
            auto* line = reinterpret_cast<QRgb*>(Bits + (tile.Y + r) * Stride) + tile.X;
            for (std::int32_t c = 0; c < tile.Cols; ++c)
                line[c] = image::colorRefToRgb(colours[std::size_t(r) * std::size_t(tile.Cols) + std::size_t(c)]);
        }
        InFlight.erase(found);
        PixelsDone += tile.pixels();
        pixelsSettled(tile.pixels());
    }

    void faulted(const Handed& handed, const EPixelFault& fault)
    {
        std::lock_guard lock(Mutex);
        const std::int64_t at = indexOf(fault.X, fault.Y);
        if (at < FaultAt) {
            FaultAt = at;
            Fault = QString::fromStdString(fault.what());
        }
        if (const auto found = flight(handed.Id); found != InFlight.end()) {
            InFlight.erase(found);
            pixelsSettled(handed.Area.pixels());
        }
    }

    void fail(const QString& error)
    {
        std::lock_guard lock(Mutex);
        if (Error.isEmpty())
            Error = error;
        stop();
    }

    // A tile that nobody else holds goes back to the front of the queue.
    void lose(const QString& worker, const QString& reason, const std::optional<Handed>& handed)
    {
        std::lock_guard lock(Mutex);
        if (handed) {
            if (const auto found = flight(handed->Id); found != InFlight.end() && --found->Copies == 0) {
                Waiting.push_front(found->Area);
                WaitingPixels += found->Area.pixels();
                InFlight.erase(found);
            }
        }
        // Workers of one name, such as the calculators of one server, are told once.
        if (!LostNames.contains(worker)) {
            LostNames.insert(worker);
            Notices << worker + QStringLiteral(": ") + reason + QStringLiteral(" (its tile goes to another worker)");
        }
        if (--WorkersLeft == 0 && !Stop) {
            Error = QStringLiteral("no worker is left to compute the picture");
            stop();
        }
        Changed.notify_all();
    }

    void finished()
    {
        std::lock_guard lock(Mutex);
        --Running;
        Changed.notify_all();
    }
};

// A polled worker with the tile it holds and room for that tile's colours.
struct TileScheduler::Polled {
    std::unique_ptr<PolledTileWorker> Worker;
    std::optional<Handed> Held;
    std::vector<std::uint32_t> Colours;
};

void TileScheduler::workOn(State& state, TileWorker& worker, int group)
{
    std::vector<std::uint32_t> colours;
    const std::int64_t wanted = std::int64_t(TileSide) * TileSide;
    while (const std::optional<Handed> handed = state.take(group, false, wanted, wanted, true)) {
        colours.resize(std::size_t(handed->Area.pixels()));
        try {
            if (worker.compute(state.job(handed->Area), colours, state.Over) == TileOutcome::Stopped) {
                // Stopping unasked would leave its tile to nobody.
                if (!state.Over)
                    state.lose(worker.name(), QStringLiteral("stopped by itself"), handed);
                break;
            }
            state.paint(*handed, colours);
        } catch (const EPixelFault& fault) {
            state.faulted(*handed, fault);
        } catch (const ERenderFault& fault) {
            state.fail(QString::fromStdString(fault.what()));
            break;
        } catch (const EWorkerLost& lost) {
            state.lose(worker.name(), QString::fromStdString(lost.what()), handed);
            break;
        } catch (const std::exception& error) {
            state.fail(worker.name() + QStringLiteral(": ") + QString::fromStdString(error.what()));
            break;
        }
    }
    state.finished();
}

// On the group's thread: each worker asked when its tile is due and given the next as
// soon as it is done, so a server with two calculators always has the next job queued.
void TileScheduler::driveGroup(State& state, std::vector<std::unique_ptr<PolledTileWorker>>& workers, int group)
{
    std::vector<Polled> polled;
    for (std::unique_ptr<PolledTileWorker>& worker : workers)
        polled.push_back({std::move(worker), std::nullopt, {}});
    for (;;) {
        bool any = false;
        bool idle = false;
        Clock::time_point wakeAt = Clock::now() + LongestPollWait;
        for (Polled& p : polled) {
            if (p.Worker && state.Over)
                retire(p);
            if (p.Worker)
                drive(state, p, group);
            if (!p.Worker)
                continue;
            any = true;
            if (p.Held)
                wakeAt = std::min(wakeAt, p.Worker->due());
            else
                idle = true;
        }
        if (!any)
            break;
        // The connections keep alive through the thread's events.
        QCoreApplication::processEvents();
        std::unique_lock lock(state.Mutex);
        state.Changed.wait_until(lock, wakeAt, [&] { return state.Over || (idle && state.anyToTake(group)); });
    }
    polled.clear();
    state.finished();
}

void TileScheduler::drive(State& state, Polled& polled, int group)
{
    PolledTileWorker& worker = *polled.Worker;
    try {
        if (polled.Held && !state.stillWanted(*polled.Held)) {
            // Its copy was done first elsewhere.
            worker.stop();
            polled.Held.reset();
        }
        if (polled.Held) {
            if (Clock::now() < worker.due())
                return;
            polled.Colours.resize(std::size_t(polled.Held->Area.pixels()));
            if (!worker.finished(polled.Colours))
                return;
            state.paint(*std::exchange(polled.Held, std::nullopt), polled.Colours);
        }
        polled.Held = state.take(group, true, worker.wantedPixels(), worker.leastPixels(), false);
        if (polled.Held)
            worker.start(state.job(polled.Held->Area));
        return;
    } catch (const EPixelFault& fault) {
        state.faulted(*std::exchange(polled.Held, std::nullopt), fault);
        return;
    } catch (const ERenderFault& fault) {
        state.fail(QString::fromStdString(fault.what()));
    } catch (const EWorkerLost& lost) {
        state.lose(worker.name(), QString::fromStdString(lost.what()), std::exchange(polled.Held, std::nullopt));
    } catch (const std::exception& error) {
        state.fail(worker.name() + QStringLiteral(": ") + QString::fromStdString(error.what()));
    }
    retire(polled);
}

// A null Worker marks the slot as retired. A tile still held is not put back, as that happens only
// when the run is stopping.
void TileScheduler::retire(Polled& polled)
{
    if (polled.Held)
        polled.Worker->stop();
    polled.Held.reset();
    polled.Worker.reset();
}

TileScheduler::TileScheduler(PictureCoordinates coordinates, std::int32_t limit, std::vector<Tile> tiles)
    : state_(std::make_shared<State>())
{
    state_->Coordinates = std::move(coordinates);
    state_->Limit = limit;
    state_->Waiting.assign(tiles.begin(), tiles.end());
    for (const Tile& tile : tiles)
        state_->WaitingPixels += tile.pixels();
    state_->PixelsLeft = state_->WaitingPixels;
    state_->TotalPixels = state_->WaitingPixels;
}

// The picture to paint into, and how many workers there are to lose.
void TileScheduler::prepare(State& state, const TileWorkers& workers)
{
    const auto columns = static_cast<int>(state.Coordinates.Re.size() - 1);
    const auto rows = static_cast<int>(state.Coordinates.Im.size() - 1);
    state.Picture = QImage(columns, rows, QImage::Format_RGB32);
    if (state.Picture.isNull())
        throw std::bad_alloc();
    // Taken once: the workers write through it, never through the QImage.
    state.Bits = state.Picture.bits();
    state.Stride = state.Picture.bytesPerLine();
    state.WorkersLeft = workers.OnThreads.size();
    for (const PolledGroup& group : workers.Polled)
        state.WorkersLeft += group.Workers.size();
    if (state.PixelsLeft == 0)
        state.Over = true;
    if (state.WorkersLeft == 0)
        state.fail(QStringLiteral("no worker is left to compute the picture"));
}

// Each worker on a thread of its own and each group of polled ones on its call thread.
TileScheduler::Launched TileScheduler::launch(const std::shared_ptr<State>& shared, TileWorkers& workers)
{
    Launched launched;
    std::lock_guard lock(shared->Mutex);
    int group = 0;
    for (std::unique_ptr<TileWorker>& worker : workers.OnThreads) {
        ++shared->Running;
        launched.Threads.emplace_back([shared, worker = std::move(worker), group] { workOn(*shared, *worker, group); });
        ++group;
    }
    // Groups of one kin share an id: copies go to other ids only.
    const int kinIds = group + int(workers.Polled.size());
    for (PolledGroup& polled : workers.Polled) {
        if (polled.Workers.empty())
            continue;
        ++shared->Running;
        const int id = polled.Kin >= 0 ? kinIds + polled.Kin : group;
        std::unique_ptr<CallThread> thread = polled.Thread ? std::move(polled.Thread) : std::make_unique<CallThread>();
        thread->post([shared, id, all = std::make_shared<decltype(polled.Workers)>(std::move(polled.Workers))] {
            driveGroup(*shared, *all, id);
        });
        launched.CallThreads.push_back(std::move(thread));
        ++group;
    }
    return launched;
}

// Reports until every tile is painted (none is held any more) or the run stopped, and
// every thread and group has ended, or `grace` has passed since; then the result.
RenderResult TileScheduler::awaitEnd(State& state, const std::function<bool(const RenderStatus&)>& report,
                                     std::chrono::milliseconds period, std::chrono::milliseconds grace)
{
    const auto ended = [&] { return state.Running == 0 && state.Over; };
    std::optional<Clock::time_point> giveUpAt;
    Clock::time_point nextReport = Clock::now() + period;
    std::unique_lock lock(state.Mutex);
    for (;;) {
        if (state.Over && !giveUpAt)
            giveUpAt = Clock::now() + grace;
        state.Changed.wait_until(lock, giveUpAt ? std::min(nextReport, *giveUpAt) : nextReport,
                                 [&] { return ended() || (state.Over && !giveUpAt); });
        if (ended() || (giveUpAt && Clock::now() >= *giveUpAt))
            break;
        if (Clock::now() < nextReport)
            continue;
        nextReport = Clock::now() + period;
        RenderStatus status{state.PixelsDone, std::exchange(state.Notices, {})};
        lock.unlock();
        const bool goOn = report(status);
        lock.lock();
        if (!goOn && !state.Stop)
            state.stop();
    }

    RenderResult result;
    result.PixelsDone = state.PixelsDone;
    result.Notices = std::exchange(state.Notices, {});
    result.Error = !state.Error.isEmpty() ? state.Error : state.Fault;
    result.Outcome = !result.Error.isEmpty() ? RenderResult::Failed
                   : state.Stop              ? RenderResult::Stopped
                                             : RenderResult::Completed;
    if (result.Outcome == RenderResult::Completed)
        result.Picture = state.Picture;
    return result;
}

// Threads joined when all have ended; else left to end by themselves.
void TileScheduler::release(Launched& launched, bool allEnded, std::chrono::milliseconds grace)
{
    for (std::thread& thread : launched.Threads) {
        if (allEnded) {
            thread.join();
        } else {
            thread.detach();
            CallThread::leftRunning();
        }
    }
    // Their tasks are done unless one is held in a call: that one is left running.
    for (std::unique_ptr<CallThread>& thread : launched.CallThreads)
        thread->end(allEnded ? grace : std::chrono::milliseconds(0));
}

RenderResult TileScheduler::run(TileWorkers workers, const std::function<bool(const RenderStatus&)>& report,
                                std::chrono::milliseconds period, std::chrono::milliseconds grace)
{
    prepare(*state_, workers);
    Launched launched = launch(state_, workers);
    RenderResult result = awaitEnd(*state_, report, period, grace);
    bool allEnded = false;
    {
        std::lock_guard lock(state_->Mutex);
        allEnded = state_->Running == 0;
    }
    release(launched, allEnded, grace);
    return result;
}
