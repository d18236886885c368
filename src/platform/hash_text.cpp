#include "platform/hash.hpp"

namespace tw::platform {

std::string hex_digest(const Sha256Digest& digest) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out(digest.size() * 2, '0');
    for (size_t i = 0; i < digest.size(); ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
    return out;
}

}  // namespace tw::platform
