// Tuning the allocator: when freed memory goes back to the system.
#pragma once

namespace tw::platform {

// Gives memory that the program freed back to the system.
void release_free_memory();
// From now on, large blocks go back to the system as soon as they are
// freed, instead of being kept for reuse.
void return_large_blocks_at_once();

}  // namespace tw::platform
