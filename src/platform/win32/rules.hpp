// The Windows rules that need no system call, apart so that they can be
// tested where the system cannot show them (Wine makes no junctions, no
// unpaired surrogates in names, and has no 260-character limit).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dir_stack.hpp"

namespace tw::platform::win32 {

// ---- text ------------------------------------------------------------------

// UTF-16 to UTF-8, keeping unpaired surrogates as their three-byte forms
// (WTF-8), so that a name converts back to exactly the same UTF-16.
std::string wtf8_from_wide(std::u16string_view wide);
// The reverse. Invalid UTF-8 (which the system never hands out) becomes
// U+FFFD.
std::u16string wide_from_wtf8(std::string_view text);
// UTF-16 to UTF-8, failing on an unpaired surrogate.
std::optional<std::string> utf8_from_wide(std::u16string_view wide);
// UTF-8 from WTF-8: every unpaired surrogate becomes one U+FFFD.
void append_text_from_wtf8(std::string& out, std::string_view wtf8);

// ---- listing ---------------------------------------------------------------

inline constexpr uint32_t kAttributeDirectory = 0x10;
inline constexpr uint32_t kAttributeReparsePoint = 0x400;
inline constexpr uint32_t kReparseTagNameSurrogate = 0x20000000;
// Content elsewhere (not in mingw's headers): offline storage, and files
// that are fetched when opened or when read.
inline constexpr uint32_t kAttributeOffline = 0x1000;
inline constexpr uint32_t kAttributeRecallOnOpen = 0x40000;
inline constexpr uint32_t kAttributeRecallOnDataAccess = 0x400000;

// Links, junctions and mount points (reparse points whose tag carries the
// name-surrogate bit) are passed over; other reparse points, such as cloud
// placeholders, count as the files or folders they are.
EntryKind entry_kind(uint32_t attributes, uint32_t reparse_tag);
// Whether a file's content lies elsewhere (OneDrive's or Dropbox's
// online-only files, files moved to offline storage): reading it would
// fetch it, so that it is counted but never read.
bool content_remote(uint32_t attributes);
uint64_t size_from_halves(uint32_t high, uint32_t low);
// The bytes a file of `size` takes on a volume of `cluster`-byte allocation
// units: the listing gives no allocation, so the size rounded up to whole
// units stands for it (0 for an unknown unit: the size itself).
uint64_t allocated_size(uint64_t size, uint64_t cluster);
// 100-ns intervals since 1601 to milliseconds since 1970; 0 before 1970.
uint64_t unix_ms_from_file_time(uint64_t file_time);

// ---- paths -----------------------------------------------------------------

bool is_separator(char16_t c);
// Paths this long or longer are handed to the system in their
// extended-length form (the classic limit of 260 counts the terminating
// zero; folders must leave room for an 8.3 name).
inline constexpr size_t kClassicPathLimit = 248;
bool needs_extended_length(std::u16string_view path);
// The extended-length form of an absolute, normalised path:
// "C:\x" → "\\?\C:\x", "\\server\share\x" → "\\?\UNC\server\share\x",
// "\\.\C:\x" → "\\?\C:\x"; a path already in that form is kept.
std::u16string extended_length_path(std::u16string_view absolute);

// ---- command lines ---------------------------------------------------------

// One argument quoted so that CommandLineToArgvW reads it back unchanged.
std::u16string quote_argument(std::u16string_view arg);
std::u16string command_line(const std::vector<std::u16string>& args);

// ---- the web browser -------------------------------------------------------

// A local path as a file URL ("C:\a b" → "file:///C:/a%20b"; a UNC path
// "\\host\share\x" → "file://host/share/x"), everything outside
// unreserved characters and "/" ":" percent-encoded as UTF-8.
std::string file_url(std::string_view path);
// The command line that opens `url` with the web browser whose registered
// command for http links is `handler` (e.g. `"C:\…\firefox.exe" -osint
// -url "%1"`): Edge and Chrome get `--app=URL`, a window of its own for
// the page; any other browser its own template, %1 (or %L) replaced by the
// URL, which is appended when the template names no place for it.
std::u16string browser_command_line(std::u16string_view handler, std::string_view url);

}  // namespace tw::platform::win32
