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

// How far past `data` the next large page starts.
size_t to_large_page(const void* data) {
    const auto at = reinterpret_cast<uintptr_t>(data);
    return static_cast<size_t>(((at + kLargePage - 1) & ~(kLargePage - 1)) - at);
}

}  // namespace

void prefer_large_pages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
    const size_t skip = to_large_page(data);
    if (bytes <= skip) return;
    const size_t whole = (bytes - skip) & ~(kLargePage - 1);
    if (whole > 0) ::madvise(static_cast<char*>(data) + skip, whole, MADV_HUGEPAGE);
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
    char* const start = static_cast<char*>(got);
    const size_t skip = to_large_page(got);
    if (skip > 0) ::munmap(start, skip);
    if (mapped > skip + bytes) ::munmap(start + skip + bytes, mapped - skip - bytes);
    prefer_large_pages(start + skip, bytes);
    return start + skip;
}

void unmap_memory(void* data, size_t bytes) {
    if (data) ::munmap(data, bytes);
}

}  // namespace tw::platform
