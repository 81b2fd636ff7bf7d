#pragma once

namespace rpc {

// Keeps freed message buffers of up to a few megabytes in the process for the next
// message. By default the C library hands a freed buffer of more than about a megabyte
// back to the system, so every pixel buffer sent or received (518 kB for the home
// view, copied several times on its way) faults its pages in anew: about three times
// the cost of the copies. Call once at program start, before the first message.
void keepLargeBuffers();

} // namespace rpc
