// Starting programs: what only the POSIX layer needs.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"

namespace tw::platform {

// launch() with the child's current folder set to the open folder `folder`
// (any descriptor fchdir accepts; -1 keeps this process's). argv[0] should
// be a full path: a relative PATH entry would be read from that folder.
Result<void> launch_in(int folder, const std::vector<std::string>& argv);

}  // namespace tw::platform
