/*
 * Path rules for POSIX: one separator, case-sensitive names, and names read as UTF-8.
 * last_component and folder_to_list both ignore trailing slashes, so "/a/" and "/a" give the same
 * answers.
 */
#include "platform/paths.hpp"

#include "base/utf8.hpp"

namespace tw::platform {
namespace {

void drop_trailing_slashes(std::string& path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
}

}  // namespace

std::string_view path_separators() { return "/"; }

bool names_ignore_case() { return false; }

std::string_view separator_before_name(std::string_view parent) {
    return parent.empty() || parent.back() != '/' ? "/" : "";
}

// Walks parts from the end, skipping empty and "." parts. A ".." part or a part that is not valid
// UTF-8 gives an empty string. Example: "/a/b//./" yields "b".
std::string last_component(std::string_view path) {
    while (!path.empty()) {
        const size_t slash = path.rfind('/');
        const std::string_view part = slash == std::string_view::npos ? path : path.substr(slash + 1);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
        if (part.empty() || part == ".") continue;
        if (part == ".." || !is_valid_utf8(part)) return {};
        return std::string(part);
    }
    return {};
}

std::string_view unsafe_name_characters() { return {}; }

bool is_text_name(std::string_view raw) { return is_valid_utf8(raw); }

void append_name_text(std::string& out, std::string_view raw) { append_lossy_utf8(out, raw); }

// An empty request lists the home folder. Example: "/usr/lib/" gives path "/usr/lib" with parent
// "/usr". "/usr" gives parent "/", because the cut before its only slash leaves nothing. "/" gets
// no parent.
Result<ListedFolder> folder_to_list(std::string_view requested, const std::string& home) {
    ListedFolder out;
    out.path = requested.empty() ? home : std::string(requested);
    if (out.path.find('\0') != std::string::npos) return fail("路径含有 NUL 字符");
    if (out.path.empty() || out.path[0] != '/') return fail("路径必须是绝对路径: " + out.path);
    drop_trailing_slashes(out.path);
    if (out.path == "/") return out;
    std::string parent = out.path.substr(0, out.path.rfind('/'));
    drop_trailing_slashes(parent);
    out.parent = parent.empty() ? "/" : parent;
    return out;
}

}  // namespace tw::platform
