/*
 * Reads environment variables, returning nothing unless the value exists and is valid UTF-8, and
 * reports the real user id; connecting standard streams does nothing.
 */
#include "platform/environment.hpp"

#include <unistd.h>

#include <cstdlib>

#include "base/utf8.hpp"

namespace tw::platform {

std::optional<std::string> environment_variable(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

uint32_t user_number() { return static_cast<uint32_t>(::getuid()); }

void connect_standard_streams() {}

}  // namespace tw::platform
