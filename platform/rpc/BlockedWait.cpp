#include "BlockedWait.h"

#include <thread>

namespace rpc {

namespace {

struct Hook
{
    std::function<void()> run;
    std::thread::id thread;
};
Hook hook;

thread_local int waitDepth = 0;
thread_local bool inHook = false;

bool hookHere()
{
    return hook.run && hook.thread == std::this_thread::get_id();
}

} // namespace

void BlockedWait::setHook(std::function<void()> run)
{
    hook = {std::move(run), std::this_thread::get_id()};
}

bool BlockedWait::active()
{
    return waitDepth > 0;
}

BlockedWait::BlockedWait()
{
    ++waitDepth;
    clock_.start();
}

BlockedWait::~BlockedWait()
{
    --waitDepth;
}

void BlockedWait::tick()
{
    if (!hookHere() || inHook || clock_.elapsed() < dueMs_)
        return;
    inHook = true;
    try {
        hook.run();
    } catch (...) { // a wait goes on whatever its hook meets
    }
    inHook = false;
    // Due again a period after this run, so a slow hook takes no more than its share.
    dueMs_ = clock_.elapsed() + HookPeriod.count();
}

std::chrono::milliseconds BlockedWait::untilDue() const
{
    if (!hookHere())
        return std::chrono::hours(1);
    return std::chrono::milliseconds(std::max<qint64>(0, dueMs_ - clock_.elapsed()));
}

} // namespace rpc
