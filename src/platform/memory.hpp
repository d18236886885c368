// Tuning the allocator: when freed memory goes back to the system.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace tw::platform {

// Gives memory that the program freed back to the system.
void release_free_memory();
// From now on, large blocks go back to the system as soon as they are
// freed, instead of being kept for reuse.
void return_large_blocks_at_once();
// Asks for a large buffer about to be filled to be backed by large pages
// where the system offers them: its first writes then fault once per large
// page instead of once per small one, which on some machines costs more
// than the writes themselves. Only the whole large pages inside it are
// affected; nothing happens where there are none.
void prefer_large_pages(void* data, size_t bytes);

// The smallest page of the systems the program runs on.
inline constexpr size_t kSmallPage = 4096;

// Writes to every page of [data, data + bytes), memory about to be filled
// whose contents do not matter yet, so that its first-touch faults are
// taken now, on the calling thread.
inline void fault_in(void* data, size_t bytes) {
    auto* const at = static_cast<volatile char*>(data);
    for (size_t i = 0; i < bytes; i += kSmallPage) at[i] = 0;
    if (bytes > 0) at[bytes - 1] = 0;
}

// Memory straight from the system, aligned to large pages and asking for
// them; null when the system gives none. Given back with unmap_memory and
// the same size.
void* map_memory(size_t bytes);
void unmap_memory(void* data, size_t bytes);

// Blocks of at least this many bytes come from map_memory.
inline constexpr size_t kMappedBlockBytes = size_t{1} << 20;

// An allocator for large buffers written once from start to end: their
// first writes fault once per large page, where the heap's blocks need not
// be aligned to them (nor lie in memory that can take them).
template <class T>
struct LargeBufferAllocator {
    using value_type = T;

    LargeBufferAllocator() = default;
    template <class U>
    explicit LargeBufferAllocator(const LargeBufferAllocator<U>&) {}

    T* allocate(size_t n) {
        if (n * sizeof(T) < kMappedBlockBytes) return std::allocator<T>().allocate(n);
        void* p = map_memory(n * sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) {
        if (n * sizeof(T) < kMappedBlockBytes)
            std::allocator<T>().deallocate(p, n);
        else
            unmap_memory(p, n * sizeof(T));
    }
    friend bool operator==(const LargeBufferAllocator&, const LargeBufferAllocator&) { return true; }
};

}  // namespace tw::platform
