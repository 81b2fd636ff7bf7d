/*
 * Records the first SIGINT or SIGTERM in one lock-free atomic, which the rest of the program polls
 * through received().
 */
#include "InterruptSignals.h"

#include <atomic>
#include <csignal>

namespace {

std::atomic<int> receivedSignal = 0;
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void onSignal(int signal)
{
    // The exchange succeeds only while the value is still 0, so a later signal cannot replace the
    // first.
    int none = 0;
    receivedSignal.compare_exchange_strong(none, signal);
}

} // namespace

namespace InterruptSignals {

void install()
{
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int received()
{
    return receivedSignal.load();
}

int exitStatus()
{
    // Meaningful only after a signal: SIGINT, number 2, gives 130.
    return 128 + received();
}

} // namespace InterruptSignals
