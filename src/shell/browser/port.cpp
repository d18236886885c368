#include "shell/browser/port.hpp"

namespace tw::shell {

std::vector<uint16_t> default_ports(uint32_t user_number) {
    // When the user's port is taken, the next ones in the range (wrapping
    // round) are tried in the same order every time, so that a port held by
    // some other program still leaves a stable origin.
    constexpr uint32_t kTries = 8;
    std::vector<uint16_t> out;
    for (uint32_t i = 0; i < kTries; ++i)
        out.push_back(static_cast<uint16_t>(kDefaultPortFirst +
                                            (user_number % kDefaultPortCount + i) % kDefaultPortCount));
    out.push_back(0);
    return out;
}

}  // namespace tw::shell
