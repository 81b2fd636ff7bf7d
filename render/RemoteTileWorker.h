#pragma once

#include "PolledTileWorker.h"

#include "SafeFernolCalc.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A calculator on a calculation server, computing one tile at a time. A tile is sent in
// one SetAll block with ColStart 0 and the running coordinates of its first column and
// row as ReStart and ImStart, so the server reaches the very coordinates computed here.
// Any failed call loses the whole server: the other calculators of it give up at their
// next call without making it. Releasing the last calculator of a server started by
// local activation lets that server end.
class RemoteTileWorker : public PolledTileWorker {
public:
    // What the calculators of one server share: its name as given, once one of its
    // calls failed, why, and those with a tile there in the order they were started.
    struct Server {
        QString Name;
        QString Failure;
        std::deque<const RemoteTileWorker*> Busy;
    };

    RemoteTileWorker(std::shared_ptr<Server> server, ole::ComPtr<IFernolCalc> calc);
    ~RemoteTileWorker() override;

    QString name() const override;
    void start(const TileJob& job) override;
    bool finished(std::span<std::uint32_t> colours) override;
    void stop() noexcept override;

private:
    // Runs the calls; any failure loses the server and is raised as EWorkerLost.
    template <class Calls>
    auto reach(Calls&& calls);
    void setBusy(bool busy);

    std::shared_ptr<Server> server_;
    SafeFernolCalc calc_;
    Tile area_;
    std::optional<TileJob> here_;    // a tile computed on this machine instead
};

// `jobsPerServer` calculators on each server named, in order. A server where one of
// them cannot be created is left out and told to `leftOut` with the reason. Connecting
// stops early once `interrupted` says so.
std::vector<std::unique_ptr<PolledTileWorker>> ConnectRemoteTileWorkers(
    const QStringList& servers, int jobsPerServer,
    const std::function<void(const QString& server, const QString& reason)>& leftOut,
    const std::function<bool()>& interrupted);
