// SHA-256 (FIPS 180-4) of up to four messages at once on one core. The
// CPU's SHA instructions of independent messages overlap, so two lanes
// hash about 1.25 times as many bytes per second as one message at a time.
// Only on x86-64 processors with the SHA extensions; elsewhere
// sha256_lanes_available() is false and OpenSSL does the hashing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw::scan {

inline constexpr size_t kMaxLanes = 4;

struct Sha256Lane {
    uint32_t h[8];
};

bool sha256_lanes_available();

void sha256_start(Sha256Lane& lane);
// Feeds `blocks` 64-byte blocks from data[i] to lanes[i], for i below
// `count` (1 to kMaxLanes).
void sha256_blocks(Sha256Lane* const* lanes, const unsigned char* const* data, size_t count, size_t blocks);
// Ends a message of `total` bytes whose last `tail_len` (< 64) bytes are
// at `tail`, and writes its digest.
void sha256_finish(Sha256Lane& lane, const unsigned char* tail, size_t tail_len, uint64_t total,
                   unsigned char digest[32]);

}  // namespace tw::scan
