#include "RemoteTileWorker.h"

#include "TileComputation.h"

#include "CalcParams.h"
#include "PixelBuffer.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Within this magnitude no pass of EscapeCount can fault: before a pass |x| and |y| are
// at most 2, so after it they stay below the coordinate plus 4, and their squares far
// below the largest double. A server that meets a fault cannot tell it (its calculator
// stays busy for ever), so a tile beyond this is computed here, where the fault is
// reported as Direct rendering reports it.
constexpr double FaultFreeMagnitude = 0x1p+510;

bool MayFault(const TileJob& job)
{
    const auto beyond = [](double value) { return !(std::fabs(value) <= FaultFreeMagnitude); };
    return std::any_of(job.Re.begin(), job.Re.end(), beyond) || std::any_of(job.Im.begin(), job.Im.end(), beyond);
}

} // namespace

RemoteTileWorker::RemoteTileWorker(std::shared_ptr<Server> server, ole::ComPtr<IFernolCalc> calc)
    : server_(std::move(server)), calc_(std::move(calc))
{
}

RemoteTileWorker::~RemoteTileWorker()
{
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
auto RemoteTileWorker::reach(Calls&& calls)
{
    if (!server_->Failure.isEmpty())
        throw EWorkerLost(server_->Failure.toStdString());
    try {
        return calls();
    } catch (const std::exception& error) {
        setBusy(false);
        server_->Failure = QString::fromUtf8(error.what());
        throw EWorkerLost(error.what());
    }
}

void RemoteTileWorker::start(const TileJob& job)
{
    if (!server_->Failure.isEmpty())
        throw EWorkerLost(server_->Failure.toStdString());
    area_ = job.Area;
    here_.reset();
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
    reach([&] {
        calc_.SetAll(WriteCalcParams(params));
        calc_.StartCalc();
    });
    setBusy(true);
}

bool RemoteTileWorker::finished(std::span<std::uint32_t> colours)
{
    if (here_) {
        const std::atomic<bool> never = false;
        ComputeTile(*here_, colours, never);
        here_.reset();
        return true;
    }
    // A server computes its jobs one after the other in the order they were started:
    // until the first of them is done, no later one is.
    if (server_->Failure.isEmpty() && !server_->Busy.empty() && server_->Busy.front() != this)
        return false;
    // Only this calculator's own session starts and stops its jobs, so Calculating is
    // true throughout: CurLine alone tells when the tile is done.
    return reach([&] {
        if (calc_.CurLine() < area_.Lines)
            return false;
        setBusy(false);
        calc_.StopCalc();
        const std::vector<std::int32_t> values = ReadPixelBuffer(calc_.VPixels(), area_.Cols, area_.Lines);
        std::transform(values.begin(), values.end(), colours.begin(),
                       [](std::int32_t value) { return static_cast<std::uint32_t>(value); });
        return true;
    });
}

void RemoteTileWorker::stop() noexcept
{
    here_.reset();
    const auto& order = server_->Busy;
    const bool busy = std::find(order.begin(), order.end(), this) != order.end();
    setBusy(false);
    if (!busy || !server_->Failure.isEmpty())
        return;
    try {
        calc_.StopCalc();
    } catch (const std::exception& error) {
        server_->Failure = QString::fromUtf8(error.what());
    }
}

std::vector<std::unique_ptr<PolledTileWorker>> ConnectRemoteTileWorkers(
    const QStringList& servers, int jobsPerServer,
    const std::function<void(const QString& server, const QString& reason)>& leftOut,
    const std::function<bool()>& interrupted)
{
    std::vector<std::unique_ptr<PolledTileWorker>> workers;
    for (const QString& name : servers) {
        auto server = std::make_shared<RemoteTileWorker::Server>(RemoteTileWorker::Server{name, {}, {}});
        std::vector<std::unique_ptr<PolledTileWorker>> calculators;
        try {
            for (int job = 0; job < jobsPerServer && !interrupted(); ++job)
                calculators.push_back(std::make_unique<RemoteTileWorker>(server, CoFernolCalc::CreateRemote(name)));
        } catch (const std::exception& error) {
            leftOut(name, QString::fromUtf8(error.what()));
            continue;
        }
        std::move(calculators.begin(), calculators.end(), std::back_inserter(workers));
        if (interrupted())
            break;
    }
    return workers;
}
