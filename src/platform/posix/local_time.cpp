/*
 * Formats the current local time with strftime into a 128-byte buffer; text that would not fit
 * makes strftime return 0, giving an empty string.
 */
#include "platform/local_time.hpp"

#include <time.h>

namespace tw::platform {

std::string local_time_text(const char* pattern) {
    const time_t now = ::time(nullptr);
    struct tm local;
    ::localtime_r(&now, &local);
    char buf[128];
    // The pattern is the caller's constant.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const size_t n = ::strftime(buf, sizeof buf, pattern, &local);
#pragma GCC diagnostic pop
    return std::string(buf, n);
}

}  // namespace tw::platform
