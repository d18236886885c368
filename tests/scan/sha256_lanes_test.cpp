// The side-by-side SHA-256 against OpenSSL's, at every length around the
// block and padding boundaries, with one to four lanes of different content.
#include "scan/sha256_lanes.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <string>
#include <vector>

namespace tw::scan {
namespace {

using Digest = std::array<unsigned char, 32>;

// OpenSSL's one-shot digest, which every lane's result must equal; the length it reports is not
// checked.
Digest openssl_sha256(const std::vector<unsigned char>& m) {
    Digest d{};
    unsigned len = 0;
    EVP_Digest(m.data(), m.size(), d.data(), &len, EVP_sha256(), nullptr);
    return d;
}

// Fixed bytes that change with the seed, so lanes hashed together hold different content and any
// mix-up between lanes shows in the digest.
std::vector<unsigned char> message(size_t len, unsigned seed) {
    std::vector<unsigned char> m(len);
    for (size_t i = 0; i < len; ++i)
        m[i] = static_cast<unsigned char>((i * 131 + seed * 17 + (i >> 7)) ^ seed);
    return m;
}

TEST(Sha256Lanes, MatchOpenSslAtEveryBoundary) {
    // Skipped rather than failed when the processor lacks the needed instructions.
    if (!sha256_lanes_available()) GTEST_SKIP() << "no SHA extensions on this processor";
    std::vector<size_t> lengths;
    // Every length from 0 to 200 covers the empty message and the lengths around each 64-byte
    // block end and the 55/56-byte padding point; the larger ones cover many blocks with odd
    // tails.
    for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    for (size_t n : {255, 256, 257, 1000, 4096 + 7, 65536, 100001}) lengths.push_back(n);
    for (size_t len : lengths) {
        for (size_t count = 1; count <= kMaxLanes; ++count) {
            std::vector<std::vector<unsigned char>> messages;
            std::array<Sha256Lane, kMaxLanes> lanes{};
            std::array<Sha256Lane*, kMaxLanes> states{};
            std::array<const unsigned char*, kMaxLanes> data{};
            for (size_t i = 0; i < count; ++i) {
                messages.push_back(message(len, static_cast<unsigned>(i + 1)));
                sha256_start(lanes[i]);
                states[i] = &lanes[i];
                data[i] = messages[i].data();
            }
            // Whole blocks in two calls, then each lane's tail.
            const size_t blocks = len / 64;
            // Splitting the blocks over two calls checks that state carries across calls; with len
            // 100 there is one block, so the first call gets 0 blocks and the second gets 1.
            sha256_blocks(states.data(), data.data(), count, blocks / 2);
            for (size_t i = 0; i < count; ++i) data[i] += blocks / 2 * 64;
            sha256_blocks(states.data(), data.data(), count, blocks - blocks / 2);
            for (size_t i = 0; i < count; ++i) {
                Digest got{};
                // The tail is the last len % 64 bytes, and the total length is passed for the
                // padding.
                sha256_finish(lanes[i], messages[i].data() + blocks * 64, len - blocks * 64, len, got.data());
                ASSERT_EQ(got, openssl_sha256(messages[i]))
                    << "length " << len << ", lane " << i << " of " << count;
            }
        }
    }
}

}  // namespace
}  // namespace tw::scan
