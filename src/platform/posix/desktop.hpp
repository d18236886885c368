// The freedesktop rules behind platform/desktop.hpp, open to the tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

// Mount points of disks: /mnt/X, /media/X, /media/USER/X, /run/media/USER/X.
std::vector<std::string> offered_volumes(const std::vector<std::string>& mount_points);
// "file://" and the absolute path, every byte but unreserved ones and "/"
// percent-encoded.
std::string file_uri(std::string_view absolute_path);
// A path that a program cannot read as an option ("-x" becomes "./-x").
std::string as_path_argument(const std::string& path);

}  // namespace tw::platform
