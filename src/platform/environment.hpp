// The process's surroundings: environment variables, the user that runs it
// and its standard streams.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tw::platform {

// The value of an environment variable; none when it is unset or not valid
// text (read as UTF-16 on Windows, so that no code page alters it).
std::optional<std::string> environment_variable(const char* name);

// A number for the user that runs the program, the same at every start.
uint32_t user_number();

// Makes the standard streams usable when the program was started from a
// console: a Windows GUI program has none of its own, so it takes its
// parent's console where no stream was redirected. Elsewhere nothing to do.
void connect_standard_streams();

}  // namespace tw::platform
