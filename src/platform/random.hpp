// The operating system's random source.
#pragma once

#include <cstddef>
#include <string>

#include "base/result.hpp"

namespace tw::platform {

// Bytes from the operating system's random source.
Result<std::string> random_bytes(size_t count);

}  // namespace tw::platform
