#include "platform/memory.hpp"

#include <windows.h>

namespace tw::platform {

// The process heap gives large blocks back to the system when they are
// freed; what is left to do is to shrink its free lists.
void release_free_memory() { ::HeapCompact(::GetProcessHeap(), 0); }

void return_large_blocks_at_once() {}

// Large pages on Windows need a privilege that a user's program does not
// hold; small pages it is.
void prefer_large_pages(void*, size_t) {}

void* map_memory(size_t bytes) {
    return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void unmap_memory(void* data, size_t) {
    if (data) ::VirtualFree(data, 0, MEM_RELEASE);
}

}  // namespace tw::platform
