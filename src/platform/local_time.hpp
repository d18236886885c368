// The wall clock in the user's time zone.
#pragma once

#include <string>

namespace tw::platform {

// The current local time written with a strftime pattern.
std::string local_time_text(const char* pattern);

}  // namespace tw::platform
