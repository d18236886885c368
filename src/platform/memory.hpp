// Tuning the allocator: when freed memory goes back to the system.
#pragma once

#include <cstddef>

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

}  // namespace tw::platform
