// The system's well-known folders, its mounts and a folder's listing for
// the folder browser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tw::platform {

// The user's home folder: $HOME when set and valid UTF-8, else the one the
// password database gives, else "/".
std::string home_dir();
// The program's own data folder: $APPDATA/Tarnwell when APPDATA is set and
// valid UTF-8, else $XDG_DATA_HOME/Tarnwell, else ~/.local/share/Tarnwell.
std::string app_data_dir();

// What a scan without a named root walks: the system's root folder ("/",
// or "C:\" on Windows).
std::string default_scan_root();
// The user's own folder for files of running programs ($XDG_RUNTIME_DIR),
// when there is one that no one else may enter.
std::optional<std::string> user_runtime_dir();
// The folder that holds the running executable.
std::string executable_dir();

// Where file systems are mounted, in the order the system lists them.
std::vector<std::string> mount_points();

// The size of the file system that holds `path`, the bytes in use, and the
// bytes the user may still write (less than size minus used where the
// system keeps some for itself). None where the system cannot tell: a
// drive without its medium, say.
struct VolumeSpace {
    uint64_t total = 0;
    uint64_t used = 0;
    uint64_t free = 0;
};
std::optional<VolumeSpace> volume_space(const std::string& path);

struct ListedEntry {
    std::string name;  // raw bytes
    bool hidden = false;
    bool folder = false;  // a folder, or a link to one
};
// What a folder holds, unsorted.
Result<std::vector<ListedEntry>> list_folder(const std::string& path);

}  // namespace tw::platform
