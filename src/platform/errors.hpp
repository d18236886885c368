// Errors of the operating system as the program reports them.
#pragma once

#include <string>

#include "base/result.hpp"

namespace tw::platform {

// The system's message for an error number, then " (os error N)".
std::string os_error_text(int code);
// That text with the number beside it.
inline Error os_error(int code) { return fail(os_error_text(code), code); }

}  // namespace tw::platform
