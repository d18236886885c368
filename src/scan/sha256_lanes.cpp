/*
 * Computes SHA-256 digests, hashing up to four messages side by side on x86-64 processors with the
 * SHA extensions. A caller starts each lane with sha256_start, feeds whole 64-byte blocks to one
 * to four lanes at a time through sha256_blocks, and ends each message with sha256_finish, which
 * pads its tail and runs it through the same block code. sha256_blocks picks a blocks_of
 * instantiation sized to the lane count. On other targets, sha256_lanes_available is false and
 * sha256_blocks does nothing.
 */
#include "scan/sha256_lanes.hpp"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace tw::scan {

void sha256_start(Sha256Lane& lane) {
    // Every message's state starts from these eight words.
    static constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(lane.h, kInitial, sizeof kInitial);
}

#if defined(__x86_64__)

namespace {

// Four of these constants are added to four message words at each step of blocks_of; the alignment
// lets that step use an aligned load.
alignas(16) constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// N messages side by side: every step is written once per lane, so that
// the processor runs the lanes' instructions in parallel.
template <size_t N>
__attribute__((target("sha,sse4.1,ssse3"))) void blocks_of(Sha256Lane* const* lanes,
                                                           const unsigned char* const* data, size_t blocks) {
    // As a byte shuffle, this mask reverses the bytes within each 32-bit word, turning the
    // message's big-endian words into native integers.
    const __m128i byte_order = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i abef[N], cdgh[N];
    for (size_t s = 0; s < N; ++s) {
        // The SHA instructions keep the state as two registers, one with A, B, E, F and one with
        // C, D, G, H; these shuffles split h[0..7] that way, and the stores at the end undo it.
        const __m128i dcba =
            _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&lanes[s]->h[0])), 0xB1);
        const __m128i hgfe =
            _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&lanes[s]->h[4])), 0x1B);
        abef[s] = _mm_alignr_epi8(dcba, hgfe, 8);
        cdgh[s] = _mm_blend_epi16(hgfe, dcba, 0xF0);
    }
    for (size_t b = 0; b < blocks; ++b) {
        // The state before the block is kept for the addition that ends each block.
        __m128i abef_before[N], cdgh_before[N], w[N][4];
        for (size_t s = 0; s < N; ++s) {
            abef_before[s] = abef[s];
            cdgh_before[s] = cdgh[s];
        }
#pragma GCC unroll 16
        // Each step runs four rounds, so 16 steps make a block's 64 rounds; w holds the last 16
        // schedule words as a ring of four registers indexed by j & 3.
        for (size_t j = 0; j < 16; ++j) {
            const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(&kRound[4 * j]));
#pragma GCC unroll 4
            for (size_t s = 0; s < N; ++s) {
                __m128i x;
                if (j < 4) {
                    x = _mm_shuffle_epi8(
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data[s] + 64 * b + 16 * j)),
                        byte_order);
                } else {
                    // From step 4 on, the next four schedule words come from the previous sixteen;
                    // at j = 4, for example, the alignr yields words 9 to 12 from w[2] and w[3].
                    const __m128i t = _mm_add_epi32(_mm_sha256msg1_epu32(w[s][j & 3], w[s][(j + 1) & 3]),
                                                    _mm_alignr_epi8(w[s][(j + 3) & 3], w[s][(j + 2) & 3], 4));
                    x = _mm_sha256msg2_epu32(t, w[s][(j + 3) & 3]);
                }
                w[s][j & 3] = x;
                __m128i m = _mm_add_epi32(x, k);
                // Each call runs two rounds on the low two words of m, and its result takes the
                // other register's role, so after this pair of calls abef and cdgh again hold what
                // their names say.
                cdgh[s] = _mm_sha256rnds2_epu32(cdgh[s], abef[s], m);
                // Moves m's high two words down for the next two rounds.
                m = _mm_shuffle_epi32(m, 0x0E);
                abef[s] = _mm_sha256rnds2_epu32(abef[s], cdgh[s], m);
            }
        }
        for (size_t s = 0; s < N; ++s) {
            abef[s] = _mm_add_epi32(abef[s], abef_before[s]);
            cdgh[s] = _mm_add_epi32(cdgh[s], cdgh_before[s]);
        }
    }
    for (size_t s = 0; s < N; ++s) {
        const __m128i feba = _mm_shuffle_epi32(abef[s], 0x1B);
        const __m128i dchg = _mm_shuffle_epi32(cdgh[s], 0xB1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&lanes[s]->h[0]), _mm_blend_epi16(feba, dchg, 0xF0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&lanes[s]->h[4]), _mm_alignr_epi8(dchg, feba, 8));
    }
}

}  // namespace

bool sha256_lanes_available() {
    // SSSE3 and SSE4.1 are in CPUID leaf 1, the SHA extensions in leaf 7
    // (asked directly: not every compiler knows "sha" for
    // __builtin_cpu_supports).
    static const bool available = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
        const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        return ssse3 && sse41 && (b & (1u << 29)) != 0;
    }();
    return available;
}

// A count outside 1 to 4 hashes nothing; each count gets its own instantiation, so the per-lane
// arrays have a fixed size.
void sha256_blocks(Sha256Lane* const* lanes, const unsigned char* const* data, size_t count, size_t blocks) {
    switch (count) {
        case 1:
            return blocks_of<1>(lanes, data, blocks);
        case 2:
            return blocks_of<2>(lanes, data, blocks);
        case 3:
            return blocks_of<3>(lanes, data, blocks);
        case 4:
            return blocks_of<4>(lanes, data, blocks);
        default:
            return;
    }
}

#else

bool sha256_lanes_available() { return false; }
void sha256_blocks(Sha256Lane* const*, const unsigned char* const*, size_t, size_t) {}

#endif

void sha256_finish(Sha256Lane& lane, const unsigned char* tail, size_t tail_len, uint64_t total,
                   unsigned char digest[32]) {
    // The tail, a 1 bit, zeros, and the length in bits: one or two blocks.
    unsigned char last[128] = {};
    if (tail_len != 0) std::memcpy(last, tail, tail_len);  // an empty tail may come as a null pointer
    last[tail_len] = 0x80;
    // The 0x80 byte and the 8-byte length need nine bytes; a 55-byte tail fits in one block (64),
    // while a 56-byte tail needs two. tail_len below 64 keeps every write inside last.
    const size_t blocks = tail_len + 9 <= 64 ? 1 : 2;
    const uint64_t bits = total * 8;
    // The bit length goes big-endian into the final 8 bytes of the last block.
    for (size_t i = 0; i < 8; ++i) last[blocks * 64 - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    Sha256Lane* lanes[1] = {&lane};
    const unsigned char* data[1] = {last};
    sha256_blocks(lanes, data, 1, blocks);
    // The digest is the state's eight words written big-endian.
    for (size_t i = 0; i < 8; ++i)
        for (size_t j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<unsigned char>(lane.h[i] >> (24 - 8 * j));
}

}  // namespace tw::scan
