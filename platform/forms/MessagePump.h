#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace forms {

namespace detail {

// The time-stamp counter at the last pass of the pump (a dispatch or a reading
// service) and the counter ticks of the service period; a period of 0 means the
// counter is not (yet) trusted, and `last` 0 makes the next call due.
struct PumpTicks {
    std::uint64_t last = 0;
    std::uint64_t period = 0;
};
inline PumpTicks pumpTicks;

// Passes when the period has passed by the steady clock (or on the counter's word),
// then measures the counter anew.
void processMessagesWhenDue();

} // namespace detail

// Long work calls it after every pixel, so the early return is a counter read and a
// compare. Every service period (servicePeriod) it serves what only reads
// (serveReading) and, every dispatch period or as soon as something waits that
// serveReading held back, dispatches every pending event of the main thread: a call
// that only reads is answered within a service period, one that changes state at the
// next pixel. What that costs the work is measured by `fernol-bench direct` and
// `fernol-bench engine`. Never runs the idle handler.
inline void processMessages()
{
#if defined(__x86_64__) || defined(__i386__)
    const detail::PumpTicks& ticks = detail::pumpTicks;
    // A counter going back wraps round: due.
    if (ticks.period != 0 && __builtin_ia32_rdtsc() - ticks.last < ticks.period) [[likely]]
        return;
#endif
    detail::processMessagesWhenDue();
}

// How often serveReading serves, at most.
std::chrono::nanoseconds servicePeriod();

// What the program serves while work holds a result in flight (computed ahead, not yet
// committed), where nothing that may change what that work depends on may run: a
// server's pings, calls that only read and changes that reach nothing the work reads.
// It returns true when it holds something back that may change state.
// One per program, installed at start; an empty function removes it.
void setReadingService(std::function<bool()> service);

// Work with a result in flight calls it between its steps instead of processMessages.
// When its period has passed it serves only what reads, dispatching no event: the
// reading service, and, at most 60 times a second, a repaint of the windows from what
// they hold (repaintWindows). Returns true while something that may change state
// waits (a call the reading service held back, a Timer that is due): the work should
// then commit soon, and the next processMessages dispatches at once. Keeps the
// thread's floating-point flags.
bool serveReading();

// Dispatches every pending event now, without the rate limit.
void processAllMessages();

// The application's idle callback. It is called only from the outermost event loop
// when that loop has no event left to handle (never from processMessages, never
// from a modal box's loop, never nested in itself). When a call leaves done true the
// loop waits: the handler is not called again until some other event was handled.
// When it leaves done false it is called again as soon as the loop is idle again.
// done starts true, as the VCL's does. An exception leaving the handler goes to the
// default error display. An empty function removes the handler. Needs the
// application object (throws std::logic_error without one).
void setIdleHandler(std::function<void(bool& done)> handler);

} // namespace forms
