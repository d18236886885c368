/*
 * Formats the current local time with a strftime pattern; strftime returns 0 when the text would
 * not fit in 128 bytes, so the result is then empty.
 */
#include "platform/local_time.hpp"

#include <ctime>

namespace tw::platform {

std::string local_time_text(const char* pattern) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_s(&local, &now);
    char buf[128];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const size_t n = std::strftime(buf, sizeof buf, pattern, &local);
#pragma GCC diagnostic pop
    return std::string(buf, n);
}

}  // namespace tw::platform
