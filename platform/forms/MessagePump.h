#pragma once

#include <cstdint>
#include <functional>

namespace forms {

namespace detail {

// The time-stamp counter at the last dispatch and the counter ticks of the pump's
// period; a period of 0 means the counter is not (yet) trusted.
struct PumpTicks {
    std::uint64_t last = 0;
    std::uint64_t period = 0;
};
inline PumpTicks pumpTicks;

// Dispatches when the period has passed by the steady clock (or on the counter's
// word), then measures the counter anew.
void processMessagesWhenDue();

} // namespace detail

// Dispatches every pending event of the main thread, but only when at least about
// 200 us have passed since the last dispatch; otherwise returns at once. Long work
// calls it after every pixel, so the early return is a counter read and a compare.
// A dispatch costs about 1.5 us idle and more with sockets open: every 200 us keeps
// that near 1 % of the work, and no caller can tell 200 us from none.
// Never runs the idle handler.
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
