/*
 * Fills a string of the requested size from getrandom. Because getrandom may return fewer bytes
 * than asked for, it loops until every byte is filled and retries after EINTR.
 */
#include "platform/random.hpp"

#include <errno.h>
#include <sys/random.h>

#include "platform/errors.hpp"

namespace tw::platform {

Result<std::string> random_bytes(size_t count) {
    std::string out(count, '\0');
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::getrandom(out.data() + done, count - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        done += static_cast<size_t>(n);
    }
    return out;
}

}  // namespace tw::platform
