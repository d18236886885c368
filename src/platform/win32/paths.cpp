/*
 * Windows path rules for the rest of the program: both slashes separate and names ignore case.
 * prefix_length finds the part of a path that names no component, which last_component and
 * folder_to_list set apart before working on the rest. folder_to_list accepts only absolute paths
 * and splits one into the folder and its parent.
 */
#include "platform/paths.hpp"

#include "base/utf8.hpp"
#include "platform/win32/rules.hpp"

namespace tw::platform {
namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

bool is_bare_drive(std::string_view p) {
    return p.size() == 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// The length of the path's prefix that names no component: a drive ("C:"),
// a share ("\\server\share") or an extended-length form of either.
size_t prefix_length(std::string_view p) {
    // E.g. \\?\UNC\srv\share\x gives the length of \\?\UNC\srv\share; with no separator after the
    // share, the whole path is prefix.
    if (p.substr(0, 8) == "\\\\?\\UNC\\") {
        size_t i = p.find('\\', 8);
        if (i != std::string_view::npos) i = p.find('\\', i + 1);
        return i == std::string_view::npos ? p.size() : i;
    }
    if (p.substr(0, 4) == "\\\\?\\") {
        const size_t i = p.find('\\', 4);
        return i == std::string_view::npos ? p.size() : i;
    }
    // E.g. \\srv\share\x gives \\srv\share, ending before the separator.
    if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
        size_t i = 2;
        while (i < p.size() && !is_sep(p[i])) ++i;
        if (i < p.size()) ++i;
        while (i < p.size() && !is_sep(p[i])) ++i;
        return i;
    }
    if (p.size() >= 2 && is_bare_drive(p.substr(0, 2))) return 2;
    return 0;
}

}  // namespace

std::string_view path_separators() { return "\\/"; }

bool names_ignore_case() { return true; }

std::string_view separator_before_name(std::string_view parent) {
    return parent.empty() || is_sep(parent.back()) || is_bare_drive(parent) ? "" : "\\";
}

std::string last_component(std::string_view path) {
    path.remove_prefix(prefix_length(path));
    while (!path.empty()) {
        size_t sep = path.size();
        while (sep > 0 && !is_sep(path[sep - 1])) --sep;
        const std::string_view part = path.substr(sep);
        path = path.substr(0, sep == 0 ? 0 : sep - 1);
        if (part.empty() || part == ".") continue;
        if (part == ".." || !is_text_name(part)) return {};
        return std::string(part);
    }
    return {};
}

std::string_view unsafe_name_characters() { return ":"; }

bool is_text_name(std::string_view raw) { return is_valid_utf8(raw); }

void append_name_text(std::string& out, std::string_view raw) { win32::append_text_from_wtf8(out, raw); }

Result<ListedFolder> folder_to_list(std::string_view requested, const std::string& home) {
    std::string path = requested.empty() ? home : std::string(requested);
    if (path.find('\0') != std::string::npos) return fail("路径含有 NUL 字符");
    const size_t prefix = prefix_length(path);
    // A drive alone stands for its root; "C:x" (relative to the drive's
    // current folder) and "\x" (relative to the current drive) are refused.
    const bool drive = prefix > 0 && path[prefix - 1] == ':';
    if (drive && path.size() == prefix) path.push_back('\\');
    if (prefix == 0 || (drive && !is_sep(path[prefix]))) return fail("路径必须是绝对路径: " + path);
    std::string_view rest = std::string_view(path).substr(prefix);
    while (!rest.empty() && is_sep(rest.back())) rest.remove_suffix(1);
    const std::string root = path.substr(0, prefix) + (drive ? "\\" : "");
    ListedFolder out;
    if (rest.empty()) {
        out.path = root;
        return out;
    }
    out.path = path.substr(0, prefix) + std::string(rest);
    size_t cut = rest.size();
    while (cut > 0 && !is_sep(rest[cut - 1])) --cut;
    while (cut > 0 && is_sep(rest[cut - 1])) --cut;
    out.parent = cut == 0 ? root : path.substr(0, prefix) + std::string(rest.substr(0, cut));
    return out;
}

}  // namespace tw::platform
