// Paths as the system writes them: joining a name to a folder, the last
// component of a path, listed names as text, and the folder that a folder
// browser lists. Kept free of system calls so that they can be checked on
// their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tw::platform {

// What goes between `parent` and a name joined to it: the separator, or
// nothing.
std::string_view separator_before_name(std::string_view parent);
// `parent` joined with `name` by the system's rule: the separator goes
// between unless `parent` already ends in one (or, on Windows, is a bare
// drive such as "C:").
inline void join_path(std::string& out, std::string_view parent, std::string_view name) {
    out.reserve(parent.size() + name.size() + 1);
    out.append(parent);
    out.append(separator_before_name(parent));
    out.append(name);
}
// The characters that separate a path's components ("/"; "\" and "/" on
// Windows).
std::string_view path_separators();
// Whether names that differ only in letter case name the same entry
// (Windows), as far as patterns on names go.
bool names_ignore_case();
// Whether `path` is `parent`, the first of the separators and `name`: the
// path a reader that knows only the parent's path, the separator and the
// name makes again (where it is not, a writer spells the path out).
inline bool joins_plainly(std::string_view path, std::string_view parent, std::string_view name) {
    const std::string_view sep = path_separators().substr(0, 1);
    return path.size() == parent.size() + sep.size() + name.size() && path.starts_with(parent) &&
           path.substr(parent.size(), sep.size()) == sep && path.ends_with(name);
}
inline std::string joined_path(std::string_view parent, std::string_view name) {
    std::string out;
    join_path(out, parent, name);
    return out;
}
// The path's last normal component, or empty (for a root, ".", "..", or a
// component that is not valid text).
std::string last_component(std::string_view path);

// Characters besides "/", "\" and ".." with which a file name joined to a
// folder can reach outside it: ":" on Windows ("C:x" is relative to drive
// C's current folder, "x:y" an alternate data stream); none on POSIX.
std::string_view unsafe_name_characters();

// Names from a listing are raw: bytes on POSIX, UTF-16 kept losslessly as
// UTF-8 (unpaired surrogates included) on Windows. They are handed back
// unchanged for descending and opening; as text they read as follows.
bool is_text_name(std::string_view raw);
// Appends the name as UTF-8 text: every invalid byte sequence (POSIX) or
// unpaired surrogate (Windows) becomes one U+FFFD.
void append_name_text(std::string& out, std::string_view raw);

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
