/*
 * Carries out the desktop rules. reveal and open_path first check that the path exists, so a
 * missing path fails with kPathMissingPrefix and the path. reveal words a file-manager failure
 * with the failed step and an HRESULT-style code. platform_info adds each volume's space to the
 * platform's description.
 */
#include "desktop/desktop.hpp"

#include "base/messages.hpp"
#include "platform/desktop.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace tw::desktop {
namespace {

std::string reveal_failure(const platform::RevealFailure& f, const std::string& path) {
    // One text is used for a failure to locate the path and another for a failure to open the file
    // manager.
    const char* what =
        f.step == platform::RevealFailure::Step::locate ? "无法定位路径" : "打开资源管理器失败";
    return std::string(what) + " [HRESULT " + std::to_string(hresult_from_os_error(f.code)) + "]: " + path;
}

}  // namespace

int32_t hresult_from_os_error(int code) {
    // Zero and negative codes are returned unchanged.
    if (code <= 0) return code;
    // The low 16 bits go under 0x80070000. Example: code 2 gives 0x80070002, which as an int32_t
    // is -2147024894.
    return static_cast<int32_t>(static_cast<uint32_t>(code & 0xFFFF) | 0x80070000u);
}

Result<void> reveal(const std::string& path) {
    if (!platform::stat_path(path)) return fail(kPathMissingPrefix + path);
    if (auto failed = platform::reveal_in_file_manager(path))
        return fail(reveal_failure(*failed, path), failed->code);
    return {};
}

Result<void> open_path(const std::string& path) {
    if (!platform::stat_path(path)) return fail(kPathMissingPrefix + path);
    return platform::open_with_default_handler(path);
}

Result<void> copy_to_clipboard(std::string_view text, const ClipboardWriter& writer) {
    if (writer) return writer(text);
    return platform::set_clipboard_text(text);
}

PlatformInfo platform_info() {
    platform::DesktopInfo info = platform::desktop_info();
    std::vector<VolumeInfo> space;
    for (const std::string& volume : info.volumes) {
        // The space fields stay empty when volume_space gives nothing for this volume.
        VolumeInfo v{volume, std::nullopt, std::nullopt, std::nullopt};
        if (auto known = platform::volume_space(volume)) {
            v.total = known->total;
            v.used = known->used;
            v.free = known->free;
        }
        space.push_back(std::move(v));
    }
    return {std::move(info.os), std::move(info.separator), std::move(info.volumes),
            std::move(info.file_manager), std::move(space)};
}

}  // namespace tw::desktop
