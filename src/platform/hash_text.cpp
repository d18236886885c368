#include "base/utf8.hpp"
#include "platform/hash.hpp"

namespace tw::platform {

std::string hex_digest(const Sha256Digest& digest) {
    return hex_text(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace tw::platform
