/*
 * Fills a string of count bytes from the system's preferred random generator; a negative NTSTATUS
 * becomes a failure naming the status.
 */
#include "platform/random.hpp"

#include <windows.h>
// After windows.h, whose types it uses:
#include <bcrypt.h>

namespace tw::platform {

Result<std::string> random_bytes(size_t count) {
    std::string out(count, '\0');
    const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()),
                                              static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) return fail("the system's random source failed (status " + std::to_string(status) + ")");
    return out;
}

}  // namespace tw::platform
