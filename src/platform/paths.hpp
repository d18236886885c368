// Paths as the system writes them: joining a name to a folder, the last
// component of a path, and listed names as text.
#pragma once

#include <string>
#include <string_view>

namespace tw::platform {

// `parent` joined with `name` by the system's rule: the separator goes
// between unless `parent` already ends in one (or, on Windows, is a bare
// drive such as "C:").
void join_path(std::string& out, std::string_view parent, std::string_view name);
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

}  // namespace tw::platform
