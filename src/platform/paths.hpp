// Path rules of the platform that the program's own features apply (the
// folder browser's listing), kept free of system calls so that they can be
// checked on their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tw::platform {

// The folder that a folder browser lists for a requested path, and its
// parent (none for the root).
struct ListedFolder {
    std::string path;
    std::optional<std::string> parent;
};

// No path asks for `home`; an absolute path lists that folder, trailing
// separators dropped. A relative path or one holding a NUL character is
// refused.
Result<ListedFolder> folder_to_list(std::string_view requested, const std::string& home);

}  // namespace tw::platform
