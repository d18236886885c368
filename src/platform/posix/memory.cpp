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

namespace {

// The size of a large page on x86-64 and most arm64 systems.
constexpr uintptr_t kLargePage = uintptr_t{2} << 20;

}  // namespace

void prefer_large_pages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
    const auto begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t last = (begin + bytes) & ~(kLargePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

void* map_memory(size_t bytes) {
    // Mapped a large page more, then cut to an aligned start.
    const size_t mapped = bytes + kLargePage;
    void* got = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (got == MAP_FAILED) return nullptr;
    const auto begin = reinterpret_cast<uintptr_t>(got);
    const uintptr_t aligned = (begin + kLargePage - 1) & ~(kLargePage - 1);
    if (aligned > begin) ::munmap(got, aligned - begin);
    const size_t tail = begin + mapped - (aligned + bytes);
    if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    prefer_large_pages(reinterpret_cast<void*>(aligned), bytes);
    return reinterpret_cast<void*>(aligned);
}

void unmap_memory(void* data, size_t bytes) {
    if (data) ::munmap(data, bytes);
}

}  // namespace tw::platform
