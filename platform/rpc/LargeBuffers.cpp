#include "LargeBuffers.h"

#include <cstdlib> // defines __GLIBC__ there

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace rpc {

namespace {
// Buffers up to this size come from the heap, and up to twice it of free memory at
// the heap's top stays there: a bound on what an idle process keeps.
constexpr int HeapBufferBytes = 4 * 1024 * 1024;
}

void keepLargeBuffers()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, HeapBufferBytes);
    mallopt(M_TRIM_THRESHOLD, 2 * HeapBufferBytes);
#endif
}

} // namespace rpc
