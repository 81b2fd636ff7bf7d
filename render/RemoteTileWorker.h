#pragma once

#include "PolledTileWorker.h"

#include "CalcJob.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// A calculator on a calculation server, computing one tile at a time. A tile is sent in
// one SetAll block with ColStart 0 and the running coordinates of its first column and
// row as ReStart and ImStart, so the server reaches the very coordinates computed here.
// Any failed call loses the whole server: the other calculators of it give up at their
// next call without making it. Releasing the last calculator of a server started by
// local activation lets that server end. Each calculator is used on a thread of its
// own, its group's, so that the calls to one server overlap: what they share of the
// server is guarded by its mutex, never held through a call.
class RemoteTileWorker : public PolledTileWorker {
public:
    // What the calculators of one server share: its name as given, once one of its
    // calls failed, why, those with a tile there in the order they were started (the
    // order the server computes them in), and what its work costs as measured.
    struct Server {
        std::mutex Mutex; // each calculator is used on a thread of its own
        QString Name;
        QString Failure;
        std::deque<const RemoteTileWorker*> Busy;
        double SecondsPerPixel = 0; // 0 until a tile was measured
        // Only at most that: the tile measured was done when first asked about.
        bool PaceIsBound = false;
        std::int64_t LastPixels = 0; // of the tile measured
        double SecondsPerCall = 0;
        bool RoundTripMeasured = false; // by one call before the first tile
        Clock::time_point QueueEnd; // when the tiles started there are expected done
        Clock::time_point LastDone; // when its last tile was done there at the latest
    };

    RemoteTileWorker(std::shared_ptr<Server> server, ole::ComPtr<IFernolCalc> calc);
    ~RemoteTileWorker() override;

    QString name() const override;
    std::int64_t wantedPixels() const override;
    std::int64_t leastPixels() const override;
    void start(const TileJob& job) override;
    Clock::time_point due() const override;
    bool finished(std::span<std::uint32_t> colours) override;
    void stop() noexcept override;

private:
    // Runs the calls; any failure loses the server and is raised as EWorkerLost.
    template <class Calls>
    auto reach(std::unique_lock<std::mutex>& lock, Calls&& calls);
    void setBusy(bool busy);
    void measureCall(Clock::time_point since, int calls);
    std::int64_t UnmeasuredPixels() const;
    void measureRoundTrip(std::unique_lock<std::mutex>& lock);

    std::shared_ptr<Server> server_;
    CalcJob job_;
    Tile area_;
    std::optional<TileJob> here_;    // a tile computed on this machine instead
    Clock::time_point started_;
    Clock::time_point reached_;      // when its StartCalc reached the server, about
    bool seenRunning_ = false;       // a question found it not done yet
    Clock::time_point due_;
    Clock::duration firstWait_{};
};

// `jobsPerServer` calculators on each server named, in order, each calculator in a
// group of its own, those of one server of one kin; all are reached at once, each from
// its group's thread. A server
// where one of them cannot be created is left out and told to `leftOut` with the
// reason, in the order named. Connecting stops early once `interrupted` says so; the
// servers not reached by then are left to their threads.
std::vector<PolledGroup> ConnectRemoteTileWorkers(
    const QStringList& servers, int jobsPerServer,
    const std::function<void(const QString& server, const QString& reason)>& leftOut,
    const std::function<bool()>& interrupted);
