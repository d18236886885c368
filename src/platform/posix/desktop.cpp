/*
 * Carries out desktop actions on POSIX systems by running helper programs: xdg-open to open
 * targets, gdbus to ask the file manager to show an item, and wl-copy, xclip or xsel for the
 * clipboard. Paths of PATH_MAX bytes or more are never passed on whole: hold_entry reaches the
 * folder that holds the entry, and the helper is launched inside that folder with a relative name.
 * It also picks which mount points to offer as volumes and where the documents folder lies.
 */
#include "platform/posix/desktop.hpp"

#include <errno.h>
#include <limits.h>

#include <algorithm>
#include <cstdlib>

#include "base/utf8.hpp"
#include "platform/desktop.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/posix/long_path.hpp"
#include "platform/posix/process.hpp"
#include "platform/process.hpp"

namespace tw::platform {
namespace {

// Trailing slashes go first, so "/a/b/" gives "/a"; "/a" has its slash at 0 and gives "/", as does
// a path without any slash.
std::string parent_folder(const std::string& absolute) {
    std::string p = absolute;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return p.substr(0, slash);
}

// False when gdbus is missing, cannot run, or exits nonzero, which includes running past the
// 5-second timeout. file_uri percent-encodes the quote character, so the URI stays inside the
// quoted array.
bool show_in_file_manager(const std::string& uri) {
    const auto gdbus = find_program("gdbus");
    if (!gdbus) return false;
    auto status =
        run_with_input({*gdbus, "call", "--session", "--timeout", "5", "--dest",
                        "org.freedesktop.FileManager1", "--object-path", "/org/freedesktop/FileManager1",
                        "--method", "org.freedesktop.FileManager1.ShowItems", "['" + uri + "']", ""},
                       "");
    return status && *status == 0;
}

// A path longer than the system takes in one call; a URL is never one.
bool too_long_to_hand_on(const std::string& target) {
    return target.size() >= PATH_MAX && target.find("://") == std::string::npos;
}

bool set_and_not_empty(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

}  // namespace

// Bytes other than A-Z, a-z, 0-9, "-", ".", "_", "~" and "/" become "%" and two upper-case hex
// digits: a space gives "%20", and the byte 0xE4 gives "%E4" (0xE4 >> 4 = 14 is "E", 0xE4 & 15 = 4
// is "4").
std::string file_uri(std::string_view absolute_path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char ch : absolute_path) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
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

// An empty path is returned unchanged.
std::string as_path_argument(const std::string& path) {
    return !path.empty() && path[0] == '-' ? "./" + path : path;
}

Result<void> open_with_default_handler(const std::string& target) {
    if (too_long_to_hand_on(target)) {
        // No program can open it by this name: the handler starts in the
        // folder that holds it and gets the entry's name there.
        auto held = hold_entry(target);
        if (!held) return std::move(held).take_error();
        const auto opener = find_program("xdg-open");
        // A missing xdg-open is reported as the OS error ENOENT.
        if (!opener) return os_error(ENOENT);
        return launch_in(held->folder.get(), {*opener, "./" + held->name});
    }
    // A URL never starts with "-"; a relative path that does is still a path.
    return launch({"xdg-open", as_path_argument(target)});
}

Result<void> open_in_web_browser(const std::string& target) { return open_with_default_handler(target); }

void show_failure_message(const std::string&) {}

// A relative path is made absolute against the current folder, for the URI, the length test and
// the parent folder. The long-path branch still holds `path` as given. The file manager's D-Bus
// call comes first, because it selects the item; xdg-open on the parent folder is the fallback and
// only opens that folder. Nothing is returned on success.
std::optional<RevealFailure> reveal_in_file_manager(const std::string& path) {
    using Step = RevealFailure::Step;
    std::string absolute = path;
    if (path.empty() || path[0] != '/') {
        auto cwd = current_dir();
        if (!cwd) return RevealFailure{Step::locate, cwd.os_code()};
        absolute = *cwd + "/" + path;
    }
    // It is looked up once, before the branches, because both the long-path branch and the
    // fallback need it.
    const auto opener = find_program("xdg-open");
    if (too_long_to_hand_on(absolute)) {
        // No file manager takes an item by a path this long: the folder
        // that holds it is opened from inside.
        auto held = hold_entry(path);
        if (!held) return RevealFailure{Step::locate, held.os_code()};
        if (!opener) return RevealFailure{Step::open, ENOENT};
        if (auto r = launch_in(held->folder.get(), {*opener, "."}); !r)
            return RevealFailure{Step::open, r.os_code()};
        return std::nullopt;
    }
    if (show_in_file_manager(file_uri(absolute))) return std::nullopt;
    if (!opener) return RevealFailure{Step::open, ENOENT};
    if (auto r = launch({*opener, parent_folder(absolute)}); !r)
        return RevealFailure{Step::open, r.os_code()};
    return std::nullopt;
}

// Only the first tool that is found runs. If it fails to run, its error is returned and no later
// tool is tried. ENOENT means that none of them is installed. Without WAYLAND_DISPLAY the order is
// xclip, xsel, wl-copy.
Result<void> set_clipboard_text(std::string_view text) {
    // Wayland's tool first on a Wayland desktop, last elsewhere.
    const bool wayland = set_and_not_empty("WAYLAND_DISPLAY");
    const std::vector<std::vector<std::string>> x11 = {{"xclip", "-selection", "clipboard"},
                                                       {"xsel", "--clipboard", "--input"}};
    std::vector<std::vector<std::string>> tools;
    if (wayland) tools.push_back({"wl-copy"});
    tools.insert(tools.end(), x11.begin(), x11.end());
    if (!wayland) tools.push_back({"wl-copy"});
    for (std::vector<std::string>& argv : tools) {
        const auto program = find_program(argv[0]);
        if (!program) continue;
        argv[0] = *program;
        // The tool's exit status is not the caller's concern, as long as it
        // received the text.
        auto status = run_with_input(argv, text);
        if (!status) return std::move(status).take_error();
        return {};
    }
    return os_error(ENOENT);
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
        const int mnt = depth_under(m, "/mnt/"), media = depth_under(m, "/media/"),
                  run = depth_under(m, "/run/media/");
        const bool offered = mnt == 1 || media == 1 || media == 2 || run == 2;
        // Mount points that are not valid UTF-8, and repeats, are dropped; the rest keep the order
        // of the listing.
        if (offered && is_valid_utf8(m) && std::find(out.begin(), out.end(), m) == out.end())
            out.push_back(m);
    }
    return out;
}

// The volumes come from the mount table as it stands at each call.
DesktopInfo desktop_info() { return {"linux", "/", "文件管理器", offered_volumes(mount_points())}; }

// $HOME is used when it is valid UTF-8, otherwise the current folder; when neither is available
// the result is the relative "Documents". The slash is added only when it is missing, so a home of
// "/" gives "/Documents".
std::string documents_dir() {
    std::string home;
    if (const char* h = std::getenv("HOME"); h && is_valid_utf8(h)) {
        home = h;
    } else if (auto cwd = current_dir()) {
        home = *cwd;
    }
    if (home.empty()) return "Documents";
    return home + (home.back() == '/' ? "" : "/") + "Documents";
}

bool display_available() { return set_and_not_empty("DISPLAY") || set_and_not_empty("WAYLAND_DISPLAY"); }

}  // namespace tw::platform
