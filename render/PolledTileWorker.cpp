#include "PolledTileWorker.h"

#include <set>

namespace {

// How long a group's end waits for its workers to be released on their thread.
constexpr auto ReleaseGrace = std::chrono::milliseconds(500);

} // namespace

PolledGroup::PolledGroup(std::vector<std::unique_ptr<PolledTileWorker>> workers) : Workers(std::move(workers)) {}

PolledGroup::~PolledGroup()
{
    if (!Thread)
        return;
    if (!Workers.empty())
        Thread->post([all = std::make_shared<decltype(Workers)>(std::move(Workers))] { all->clear(); });
    Thread->end(ReleaseGrace);
}

int KinCount(const std::vector<PolledGroup>& groups)
{
    std::set<int> kins;
    int alone = 0;
    for (const PolledGroup& group : groups) {
        if (group.Kin < 0)
            ++alone;
        else
            kins.insert(group.Kin);
    }
    return alone + int(kins.size());
}
