// The wall clock as the stored records write it.
#pragma once

#include <chrono>
#include <cstdint>

namespace tw {

// Milliseconds since 1970-01-01 UTC; 0 when the clock reads earlier.
inline uint64_t unix_now_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace tw
