// The browser shell's port: TARNWELL_PORT when set; otherwise a port of the
// user's own in a fixed range, so that the page's origin (and with it the
// page's stored path history) stays the same from one start to the next.
#pragma once

#include <cstdint>
#include <vector>

namespace tw::shell {

// Default ports are kDefaultPortFirst … kDefaultPortFirst + kDefaultPortCount
// - 1, below the range the system hands out for outgoing connections.
inline constexpr uint16_t kDefaultPortFirst = 21000;
inline constexpr uint16_t kDefaultPortCount = 8000;

// The ports to try in order for the user with this number: the user's own,
// then a few more derived from it, then 0 (any free port).
std::vector<uint16_t> default_ports(uint32_t user_number);

}  // namespace tw::shell
