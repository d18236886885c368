#include "platform/memory.hpp"

#include <malloc.h>

namespace tw::platform {

void release_free_memory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

void return_large_blocks_at_once() {
#ifdef __GLIBC__
    // A fixed threshold: glibc otherwise raises it to the largest block
    // freed so far, and keeps blocks of that size in its heaps, where
    // trimming does not reach all of them.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

}  // namespace tw::platform
