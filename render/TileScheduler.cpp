/*
 * Computes a picture's tiles on two kinds of workers at once: threads that block on a tile, and
 * polled workers driven in turn from the caller's thread. Both take tiles from one queue in the
 * shared State and settle them there as painted, faulted or lost. The run ends when no tile is
 * left and the threads have finished, or after a stop raised by a failure, by the report callback
 * or by the loss of the last worker. A pixel fault does not stop the run: earlier tiles are still
 * computed, so that the first fault in row order is the one reported.
 */
#include "TileScheduler.h"

#include "RenderFault.h"
#include "forms/Drawing.h"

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

// How often the polled workers are asked about their tiles: a tile takes a server a
// few milliseconds, and with two jobs a server has the next tile queued meanwhile.
constexpr auto PollPeriod = std::chrono::milliseconds(2);

} // namespace

// Shared by the caller and the worker threads, and kept alive by each of them: a worker
// left running after the run touches only this.
struct TileScheduler::State {
    PictureCoordinates Coordinates;
    std::int32_t Limit = 0;
    QImage Picture;
    uchar* Bits = nullptr;
    qsizetype Stride = 0;

    // Guards the queue, the counts, the texts and the painting. Coordinates, Limit, Bits and
    // Stride are set before the threads start and only read afterwards, so they need no lock.
    std::mutex Mutex;
    std::condition_variable Changed;
    std::deque<Tile> Waiting;
    // Counts the tiles held by workers as well as those waiting, so it can be above zero while
    // Waiting is empty.
    std::size_t TilesLeft = 0;
    std::int64_t PixelsDone = 0;
    // Lowered only when a worker is lost, whereas ThreadsRunning falls whenever a thread ends, for
    // whatever reason.
    std::size_t WorkersLeft = 0;
    std::size_t ThreadsRunning = 0;
    // Atomic because workers look at it in the middle of a tile, without the mutex.
    std::atomic<bool> Stop = false;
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

    // The next tile to compute, waiting while others hold the tiles left; none once
    // every tile is done or the run ends.
    std::optional<Tile> take()
    {
        std::unique_lock lock(Mutex);
        for (;;) {
            // An empty queue is no reason to leave while tiles are held elsewhere: a lost worker
            // puts its tile back.
            Changed.wait(lock, [&] { return !Waiting.empty() || TilesLeft == 0 || Stop; });
            if (Stop || Waiting.empty())
                return std::nullopt;
            // After a fault the queue may hold nothing worth computing; the loop then waits again
            // or finds every tile done.
            if (const std::optional<Tile> tile = nextWaiting())
                return tile;
        }
    }

    // The next tile that waits, if any, at once.
    std::optional<Tile> tryTake()
    {
        std::lock_guard lock(Mutex);
        return nextWaiting();
    }

    // After a fault, only tiles that may hold an earlier one are still computed.
    std::optional<Tile> nextWaiting()
    {
        // The caller holds Mutex, which must not be locked again here.
        while (!Stop && !Waiting.empty()) {
            const Tile tile = Waiting.front();
            Waiting.pop_front();
            // A tile's top left pixel has its lowest index. With 425 columns and a fault at (10,
            // 70), index 29760, the tile at (64, 64) starts at 27264 and is computed; the one at
            // (0, 128) starts at 54400 and is skipped.
            if (indexOf(tile.X, tile.Y) < FaultAt)
                return tile;
            // A skipped tile still counts as done, or TilesLeft would never reach zero.
            tileDone();
        }
        return std::nullopt;
    }

    // Called with Mutex held, once for each tile painted, faulted or skipped.
    void tileDone()
    {
        if (--TilesLeft == 0)
            Changed.notify_all();
    }

    // The spans point into Coordinates, so a job is usable only while this State lives.
    TileJob job(const Tile& tile) const
    {
        return {tile, std::span<const double>(Coordinates.Re).subspan(std::size_t(tile.X), std::size_t(tile.Cols)),
                std::span<const double>(Coordinates.Im).subspan(std::size_t(tile.Y), std::size_t(tile.Lines)),
                Coordinates.Step, Limit};
    }

    void paint(const Tile& tile, std::span<const std::uint32_t> colours)
    {
        std::lock_guard lock(Mutex);
        // After a stop a late tile is dropped, so a thread that outlives the run changes neither
        // the picture nor the count.
        if (Stop)
            return;
        for (std::int32_t r = 0; r < tile.Lines; ++r) {
            // Stride is in bytes, so the row is found before the cast; X counts pixels and is
            // added after it.
            auto* line = reinterpret_cast<QRgb*>(Bits + (tile.Y + r) * Stride) + tile.X;
            for (std::int32_t c = 0; c < tile.Cols; ++c)
                line[c] = forms::colorRefToRgb(colours[std::size_t(r) * std::size_t(tile.Cols) + std::size_t(c)]);
        }
        PixelsDone += tile.pixels();
        tileDone();
    }

    void faulted(const EPixelFault& fault)
    {
        std::lock_guard lock(Mutex);
        const std::int64_t at = indexOf(fault.X, fault.Y);
        // The lowest index wins, so the fault reported does not depend on which worker finishes
        // first.
        if (at < FaultAt) {
            FaultAt = at;
            Fault = QString::fromStdString(fault.what());
        }
        tileDone();
    }

    void fail(const QString& error)
    {
        std::lock_guard lock(Mutex);
        // The first error is kept; later ones may only follow from the stop.
        if (Error.isEmpty())
            Error = error;
        Stop = true;
        Changed.notify_all();
    }

    void lose(const QString& worker, const QString& reason, const Tile& tile)
    {
        std::lock_guard lock(Mutex);
        // TilesLeft stays as it is, because the tile is still owed. It goes to the front to be
        // taken next.
        Waiting.push_front(tile);
        // Workers of one name, such as the calculators of one server, are told once.
        if (!LostNames.contains(worker)) {
            LostNames.insert(worker);
            Notices << worker + QStringLiteral(": ") + reason + QStringLiteral(" (its tile goes to another worker)");
        }
        if (--WorkersLeft == 0 && !Stop) {
            Error = QStringLiteral("no worker is left to compute the picture");
            Stop = true;
        }
        Changed.notify_all();
    }

    void finished()
    {
        std::lock_guard lock(Mutex);
        // The run waits for this count to reach zero, so it is a thread's last act on the State.
        --ThreadsRunning;
        Changed.notify_all();
    }
};

// A polled worker with the tile it holds and room for that tile's colours.
struct TileScheduler::Polled {
    std::unique_ptr<PolledTileWorker> Worker;
    // Empty while the worker is idle.
    std::optional<Tile> Held;
    std::vector<std::uint32_t> Colours;
};

// The body of one worker thread, a tile per lap. A pixel fault costs only the tile and the worker
// goes on; a lost worker ends its own thread, and other failures stop the whole run.
void TileScheduler::workOn(State& state, TileWorker& worker)
{
    std::vector<std::uint32_t> colours;
    while (const std::optional<Tile> tile = state.take()) {
        colours.resize(std::size_t(tile->pixels()));
        try {
            if (worker.compute(state.job(*tile), colours, state.Stop) == TileOutcome::Stopped) {
                // Stopping unasked would leave its tile to nobody.
                if (!state.Stop)
                    state.lose(worker.name(), QStringLiteral("stopped by itself"), *tile);
                break;
            }
            state.paint(*tile, colours);
        } catch (const EPixelFault& fault) {
            state.faulted(fault);
        } catch (const ERenderFault& fault) {
            state.fail(QString::fromStdString(fault.what()));
            break;
        } catch (const EWorkerLost& lost) {
            state.lose(worker.name(), QString::fromStdString(lost.what()), *tile);
            break;
        } catch (const std::exception& error) {
            state.fail(worker.name() + QStringLiteral(": ") + QString::fromStdString(error.what()));
            break;
        }
    }
    state.finished();
}

// One step that does not wait for a tile: collects the held one if it is ready, then starts the
// next. The run loop calls it again and again for each polled worker.
void TileScheduler::drive(State& state, Polled& polled)
{
    PolledTileWorker& worker = *polled.Worker;
    try {
        if (polled.Held) {
            polled.Colours.resize(std::size_t(polled.Held->pixels()));
            if (!worker.finished(polled.Colours))
                return;
            // Held is emptied as the tile is handed over, so an exception from the next start
            // cannot concern a tile already painted.
            state.paint(*std::exchange(polled.Held, std::nullopt), polled.Colours);
        }
        // Blocking in take() here would hold up the other polled workers and the reports.
        polled.Held = state.tryTake();
        if (polled.Held)
            worker.start(state.job(*polled.Held));
        return;
    } catch (const EPixelFault& fault) {
        polled.Held.reset();
        state.faulted(fault);
        return;
    } catch (const ERenderFault& fault) {
        state.fail(QString::fromStdString(fault.what()));
    } catch (const EWorkerLost& lost) {
        // Emptying Held also keeps retire() from calling stop() on a worker that is already lost.
        state.lose(worker.name(), QString::fromStdString(lost.what()), *std::exchange(polled.Held, std::nullopt));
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
    state_->TilesLeft = tiles.size();
    // The queue is filled here and nowhere else, so a scheduler serves a single run.
    state_->Waiting.assign(tiles.begin(), tiles.end());
}

RenderResult TileScheduler::run(TileWorkers workers, const std::function<bool(const RenderStatus&)>& report,
                                std::chrono::milliseconds period, std::chrono::milliseconds grace)
{
    State& state = *state_;
    const auto columns = static_cast<int>(state.Coordinates.Re.size() - 1);
    const auto rows = static_cast<int>(state.Coordinates.Im.size() - 1);
    state.Picture = QImage(columns, rows, QImage::Format_RGB32);
    if (state.Picture.isNull())
        throw std::bad_alloc();
    // Taken once: the workers write through it, never through the QImage.
    state.Bits = state.Picture.bits();
    state.Stride = state.Picture.bytesPerLine();
    std::vector<Polled> polled;
    for (std::unique_ptr<PolledTileWorker>& worker : workers.Polled)
        polled.push_back({std::move(worker), std::nullopt, {}});
    // Set before any thread starts, since a thread may lower them at once.
    state.WorkersLeft = workers.OnThreads.size() + polled.size();
    state.ThreadsRunning = workers.OnThreads.size();
    if (state.WorkersLeft == 0)
        state.fail(QStringLiteral("no worker is left to compute the picture"));

    std::vector<std::thread> threads;
    // Each thread owns a share of the State, which keeps it alive if the thread is detached below.
    for (std::unique_ptr<TileWorker>& worker : workers.OnThreads)
        threads.emplace_back([shared = state_, worker = std::move(worker)] { workOn(*shared, *worker); });

    using Clock = std::chrono::steady_clock;
    const auto anyPolled = [&] {
        return std::any_of(polled.begin(), polled.end(), [](const Polled& p) { return p.Worker != nullptr; });
    };
    // Every tile is painted (none is held any more), or the run stopped and every
    // polled worker is retired.
    const auto ended = [&] { return state.ThreadsRunning == 0 && (state.Stop || state.TilesLeft == 0); };
    std::optional<Clock::time_point> giveUpAt;
    Clock::time_point nextReport = Clock::now() + period;
    for (;;) {
        for (Polled& p : polled) {
            if (p.Worker && !state.Stop)
                drive(state, p);
            // Tested again rather than in an else, because drive() may itself have raised Stop.
            if (p.Worker && state.Stop)
                retire(p);
        }
        const bool polling = anyPolled();
        // The calculators' connections keep alive through the event loop.
        if (polling)
            QCoreApplication::processEvents();

        std::unique_lock lock(state.Mutex);
        // The grace period starts when the stop is first seen and is not extended by later laps.
        if (state.Stop && !giveUpAt)
            giveUpAt = Clock::now() + grace;
        // While polled workers remain the wait is at most 2 ms; otherwise it lasts until the next
        // report is due.
        const Clock::time_point wakeAt = polling ? std::min(nextReport, Clock::now() + PollPeriod) : nextReport;
        state.Changed.wait_until(lock, giveUpAt ? std::min(wakeAt, *giveUpAt) : wakeAt, ended);
        if (ended() || (giveUpAt && Clock::now() >= *giveUpAt))
            break;
        if (Clock::now() < nextReport)
            continue;
        nextReport = Clock::now() + period;
        RenderStatus status{state.PixelsDone, std::exchange(state.Notices, {})};
        // The report runs unlocked, so slow output does not hold up workers that want to paint.
        lock.unlock();
        const bool goOn = report(status);
        lock.lock();
        if (!goOn && !state.Stop) {
            state.Stop = true;
            state.Changed.notify_all();
        }
    }
    // A run that failed on a thread may leave polled workers holding tiles.
    for (Polled& p : polled)
        if (p.Worker)
            retire(p);

    std::unique_lock lock(state.Mutex);
    // Read under the lock: after the grace period some threads may still be computing.
    const bool allEnded = state.ThreadsRunning == 0;
    RenderResult result;
    result.PixelsDone = state.PixelsDone;
    result.Notices = std::exchange(state.Notices, {});
    // An error that stopped the run takes precedence over a pixel fault, and either one makes the
    // outcome Failed even if Stop is set.
    result.Error = !state.Error.isEmpty() ? state.Error : state.Fault;
    result.Outcome = !result.Error.isEmpty() ? RenderResult::Failed
                   : state.Stop              ? RenderResult::Stopped
                                             : RenderResult::Completed;
    if (result.Outcome == RenderResult::Completed)
        result.Picture = state.Picture;
    lock.unlock();

    for (std::thread& thread : threads) {
        // Threads that have all finished join at once. Otherwise one may be stuck in its tile, and
        // joining would wait past the grace period.
        if (allEnded)
            thread.join();
        else
            thread.detach();
    }
    return result;
}
