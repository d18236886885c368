#include "desktop/desktop.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/messages.hpp"
#include "base/utf8.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"

namespace tw::desktop {
namespace {

constexpr int kNoSuchFile = 2;

std::string parent_folder(const std::string& absolute) {
    std::string p = absolute;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return p.substr(0, slash);
}

std::string reveal_failure(const char* what, int os_code, const std::string& path) {
    return std::string(what) + " [HRESULT " + std::to_string(hresult_from_os_error(os_code)) + "]: " + path;
}

bool show_in_file_manager(const std::string& uri) {
    const auto gdbus = platform::find_program("gdbus");
    if (!gdbus) return false;
    auto status = platform::run_with_input(
        {*gdbus, "call", "--session", "--timeout", "5", "--dest", "org.freedesktop.FileManager1", "--object-path",
         "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems", "['" + uri + "']", ""},
        "");
    return status && *status == 0;
}

}  // namespace

int32_t hresult_from_os_error(int code) {
    if (code <= 0) return code;
    return static_cast<int32_t>(static_cast<uint32_t>(code & 0xFFFF) | 0x80070000u);
}

std::string file_uri(std::string_view absolute_path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char ch : absolute_path) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri.push_back(ch);
        } else {
            uri.push_back('%');
            uri.push_back(hex[c >> 4]);
            uri.push_back(hex[c & 15]);
        }
    }
    return uri;
}

std::string as_path_argument(const std::string& path) { return !path.empty() && path[0] == '-' ? "./" + path : path; }

Result<void> reveal(const std::string& path) {
    if (!platform::stat_path(path)) return fail(kPathMissingPrefix + path);
    std::string absolute = path;
    if (path.empty() || path[0] != '/') {
        auto cwd = platform::current_dir();
        if (!cwd) return fail(reveal_failure("无法定位路径", cwd.os_code(), path));
        absolute = *cwd + "/" + path;
    }
    if (show_in_file_manager(file_uri(absolute))) return {};
    const auto opener = platform::find_program("xdg-open");
    if (!opener) return fail(reveal_failure("打开资源管理器失败", kNoSuchFile, path));
    if (auto r = platform::launch({*opener, parent_folder(absolute)}); !r)
        return fail(reveal_failure("打开资源管理器失败", r.os_code(), path));
    return {};
}

Result<void> open_path(const std::string& path) {
    if (!platform::stat_path(path)) return fail(kPathMissingPrefix + path);
    return platform::launch({"xdg-open", as_path_argument(path)});
}

Result<void> copy_to_clipboard(std::string_view text, const ClipboardWriter& writer) {
    if (writer) return writer(text);
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const std::vector<std::vector<std::string>> x11 = {{"xclip", "-selection", "clipboard"}, {"xsel", "--clipboard", "--input"}};
    std::vector<std::vector<std::string>> tools;
    if (wayland && *wayland) tools.push_back({"wl-copy"});
    tools.insert(tools.end(), x11.begin(), x11.end());
    if (!(wayland && *wayland)) tools.push_back({"wl-copy"});
    for (std::vector<std::string>& argv : tools) {
        const auto program = platform::find_program(argv[0]);
        if (!program) continue;
        argv[0] = *program;
        // The tool's exit status is not the caller's concern, as long as it
        // received the text.
        auto status = platform::run_with_input(argv, text);
        if (!status) return std::move(status).take_error();
        return {};
    }
    return platform::os_error(kNoSuchFile);
}

std::vector<std::string> offered_volumes(const std::vector<std::string>& mount_points) {
    std::vector<std::string> out;
    // Removable and extra disks sit right under these folders; deeper mounts
    // are the system's own plumbing.
    auto depth_under = [](const std::string& m, std::string_view base) -> int {
        if (m.size() <= base.size() || m.compare(0, base.size(), base) != 0) return -1;
        return static_cast<int>(std::count(m.begin() + static_cast<long>(base.size()), m.end(), '/')) + 1;
    };
    for (const std::string& m : mount_points) {
        const int mnt = depth_under(m, "/mnt/"), media = depth_under(m, "/media/"), run = depth_under(m, "/run/media/");
        const bool offered = mnt == 1 || media == 1 || media == 2 || run == 2;
        if (offered && is_valid_utf8(m) && std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
    }
    return out;
}

PlatformInfo platform_info() {
    return {"linux", "/", offered_volumes(platform::mount_points()), "文件管理器"};
}

}  // namespace tw::desktop
