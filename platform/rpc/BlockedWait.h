#pragma once

#include <QElapsedTimer>

#include <chrono>
#include <functional>

namespace rpc {

// A wait of this thread in a call or an activation, during which nothing is dispatched.
// A program may give such waits a hook that dispatches nothing either (the client
// repaints its window from what it holds): it runs once a wait has lasted HookPeriod,
// then every HookPeriod until the wait ends, on the thread that installed it only.
class BlockedWait
{
public:
    static constexpr std::chrono::milliseconds HookPeriod{100};

    // Installed at start, before any call; an empty function removes it.
    static void setHook(std::function<void()> hook);
    // True while this thread is in such a wait.
    static bool active();

    BlockedWait();
    ~BlockedWait();
    BlockedWait(const BlockedWait&) = delete;
    BlockedWait& operator=(const BlockedWait&) = delete;

    // Runs the hook when it is due; the wait calls it between its steps.
    void tick();
    // How long the wait may sleep before the hook is due (very long without a hook).
    std::chrono::milliseconds untilDue() const;

private:
    QElapsedTimer clock_;
    qint64 dueMs_ = HookPeriod.count();
};

} // namespace rpc
