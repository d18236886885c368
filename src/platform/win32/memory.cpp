#include "platform/memory.hpp"

#include <windows.h>

namespace tw::platform {

// The process heap gives large blocks back to the system when they are
// freed; what is left to do is to shrink its free lists.
void release_free_memory() { ::HeapCompact(::GetProcessHeap(), 0); }

void return_large_blocks_at_once() {}

}  // namespace tw::platform
