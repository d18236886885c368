#include "platform/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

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

void prefer_large_pages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
    // The size of a large page on x86-64 and most arm64 systems; where it
    // differs the advice covers fewer pages, or none.
    constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t last = (begin + bytes) & ~(kLargePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace tw::platform
