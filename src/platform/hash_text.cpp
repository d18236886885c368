/*
 * Builds hex text and HMAC-SHA256 on the incremental Sha256 context. One context computes every
 * hash in turn (a long key, then the inner hash, then the outer one), because finish() starts it
 * over each time.
 */
#include <algorithm>
#include <array>

#include "base/utf8.hpp"
#include "platform/hash.hpp"

namespace tw::platform {

std::string hex_digest(const Sha256Digest& digest) {
    return hex_text(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Result<Sha256Digest> hmac_sha256(std::string_view key, std::string_view message) {
    constexpr size_t kBlock = 64;
    auto sha = Sha256::create();
    if (!sha) return std::move(sha).take_error();
    std::array<char, kBlock> block{};
    // A key longer than the 64-byte block is hashed first; its 32-byte digest fills the start of
    // the zeroed block, and the remaining 32 bytes stay zero.
    if (key.size() > kBlock) {
        sha->update(key);
        const Sha256Digest short_key = sha->finish();
        std::copy(short_key.begin(), short_key.end(), block.begin());
    } else {
        std::copy(key.begin(), key.end(), block.begin());
    }
    std::array<char, kBlock> pad{};
    for (size_t i = 0; i < kBlock; ++i) pad[i] = static_cast<char>(block[i] ^ 0x36);
    sha->update({pad.data(), pad.size()});
    sha->update(message);
    const Sha256Digest inner = sha->finish();
    for (size_t i = 0; i < kBlock; ++i) pad[i] = static_cast<char>(block[i] ^ 0x5c);
    sha->update({pad.data(), pad.size()});
    sha->update({reinterpret_cast<const char*>(inner.data()), inner.size()});
    return sha->finish();
}

}  // namespace tw::platform
