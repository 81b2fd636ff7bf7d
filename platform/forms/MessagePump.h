#pragma once

#include <functional>

namespace forms {

// Dispatches every pending event of the main thread, but only when at least about
// 50 us have passed since the last dispatch; otherwise returns at once. Long work
// calls it after every pixel, so the early return must stay a few nanoseconds.
// Never runs the idle handler.
void processMessages();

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
