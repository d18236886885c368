// The desktop around the program: show an item in the file manager, open
// it with its default application, copy text, and the user's home folder.
// Programs are started with argument vectors only, never through a shell.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>


#include "base/result.hpp"

namespace tw::desktop {

// Asks the file manager to show `path` selected (freedesktop FileManager1
// over D-Bus); without one, opens the folder that holds it.
Result<void> reveal(const std::string& path);
// Hands `path` to the desktop's default handler without waiting for it.
Result<void> open_path(const std::string& path);
// Puts text on the clipboard; a shell that owns a clipboard offers one.
using ClipboardWriter = std::function<Result<void>(std::string_view text)>;
// Puts `text` on the clipboard: through `writer` when the shell has one,
// else through a clipboard program found on PATH.
Result<void> copy_to_clipboard(std::string_view text, const ClipboardWriter& writer);

// What the page needs to know of the system: its name, the path separator,
// the mounted volumes worth offering as quick links, and what the file
// manager is called.
struct PlatformInfo {
    std::string os;
    std::string separator;
    std::vector<std::string> volumes;
    std::string file_manager;
};
PlatformInfo platform_info();
// Mount points of disks: /mnt/X, /media/X, /media/USER/X, /run/media/USER/X.
std::vector<std::string> offered_volumes(const std::vector<std::string>& mount_points);

// "file://" and the absolute path, every byte but unreserved ones and "/"
// percent-encoded.
std::string file_uri(std::string_view absolute_path);
// A path that a program cannot read as an option ("-x" becomes "./-x").
std::string as_path_argument(const std::string& path);
// A system error written the way Windows writes HRESULTs of Win32 errors:
// 0x8007xxxx as a signed decimal.
int32_t hresult_from_os_error(int code);

}  // namespace tw::desktop
