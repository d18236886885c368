// The desktop commands' rules: show an item in the file manager, open it
// with its default application, copy text; the texts the page shows when
// they fail. What the desktop does is the platform's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tw::desktop {

// Asks the file manager to show `path` selected; without one, opens the
// folder that holds it.
Result<void> reveal(const std::string& path);
// Hands `path` to the desktop's default handler without waiting for it.
Result<void> open_path(const std::string& path);
// Puts text on the clipboard; a shell that owns a clipboard offers one.
using ClipboardWriter = std::function<Result<void>(std::string_view text)>;
// Puts `text` on the clipboard: through `writer` when the shell has one,
// else through the system's clipboard.
Result<void> copy_to_clipboard(std::string_view text, const ClipboardWriter& writer);

// A volume offered as a quick link, with its space in bytes where the
// system tells it (none for a drive without its medium, say).
struct VolumeInfo {
    std::string path;
    std::optional<uint64_t> total;
    std::optional<uint64_t> used;
    std::optional<uint64_t> free;
};

// What the page needs to know of the system: its name, the path separator,
// the mounted volumes worth offering as quick links (on Windows, the
// drives) and their space, and what the file manager is called.
struct PlatformInfo {
    std::string os;
    std::string separator;
    std::vector<std::string> volumes;
    std::string file_manager;
    std::vector<VolumeInfo> volume_space;  // one per volume, in the same order
};
PlatformInfo platform_info();

// A system error written the way Windows writes HRESULTs of Win32 errors:
// 0x8007xxxx as a signed decimal.
int32_t hresult_from_os_error(int code);

}  // namespace tw::desktop
