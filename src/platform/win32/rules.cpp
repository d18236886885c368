/*
 * Pure conversion rules for Windows, sharing no state. UTF-16 is carried as WTF-8, UTF-8 that also
 * encodes lone surrogates, so any file name survives the round trip; utf8_from_wide and
 * append_text_from_wtf8 give strict UTF-8 instead. Beside these are attribute and size arithmetic,
 * file times, extended-length paths, command-line quoting, file URLs and browser command lines.
 */
#include "platform/win32/rules.hpp"

namespace tw::platform::win32 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_high(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Standard UTF-8 layout by range, applied to surrogates as well, which take three bytes; e.g. 0xE9
// gives C3 A9.
void append_code_point(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Walks UTF-16 as code points; an unpaired surrogate is reported as itself.
template <class F>
void each_code_point(std::u16string_view w, F&& f) {
    for (size_t i = 0; i < w.size(); ++i) {
        const char16_t c = w[i];
        if (is_high(c) && i + 1 < w.size() && is_low(w[i + 1])) {
            // E.g. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            f(static_cast<char32_t>(0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00)), false);
            ++i;
        } else {
            // The flag is true for a surrogate without its partner, which is passed on as its own
            // value.
            f(static_cast<char32_t>(c), is_high(c) || is_low(c));
        }
    }
}

// Decodes one sequence of generalised UTF-8 (surrogates allowed) at `i`;
// 0 for an invalid one.
size_t decode_wtf8(std::string_view s, size_t i, char32_t& out) {
    // b does no bounds check: b(0) needs i inside s, and cont checks each later index before b
    // reads it.
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    auto cont = [&](size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
    if (c < 0x80) {
        out = c;
        return 1;
    }
    // C0 and C1 are refused, since they could only encode overlong forms.
    if (c >= 0xC2 && c <= 0xDF && cont(1)) {
        out = (c & 0x1Fu) << 6 | (b(1) & 0x3Fu);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
        out = (c & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
        // Values under 0x800 are overlong and refused; surrogates are accepted, e.g. ED A0 80
        // gives 0xD800.
        return out >= 0x800 ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        out = (c & 0x07u) << 18 | (b(1) & 0x3Fu) << 12 | (b(2) & 0x3Fu) << 6 | (b(3) & 0x3Fu);
        return out >= 0x10000 && out <= 0x10FFFF ? 4 : 0;
    }
    // Stray continuation bytes, F5 to FF and cut-off sequences all return 0.
    return 0;
}

}  // namespace

std::string wtf8_from_wide(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size());
    each_code_point(wide, [&](char32_t c, bool) { append_code_point(out, c); });
    return out;
}

std::u16string wide_from_wtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const size_t n = decode_wtf8(text, i, c);
        // Each undecodable byte becomes one U+FFFD and the walk moves on by one byte.
        if (n == 0) {
            c = kReplacement;
            i += 1;
        } else {
            i += n;
        }
        if (c >= 0x10000) {
            // E.g. 0x1F600 gives D83D then DE00; an encoded lone surrogate is below 0x10000 and
            // goes out as one unit.
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::optional<std::string> utf8_from_wide(std::u16string_view wide) {
    std::string out;
    bool valid = true;
    // One unpaired surrogate anywhere makes the result nullopt.
    each_code_point(wide, [&](char32_t c, bool unpaired) {
        valid = valid && !unpaired;
        append_code_point(out, c);
    });
    if (!valid) return std::nullopt;
    return out;
}

void append_text_from_wtf8(std::string& out, std::string_view wtf8) {
    for (size_t i = 0; i < wtf8.size();) {
        char32_t c = 0;
        const size_t n = decode_wtf8(wtf8, i, c);
        // An encoded surrogate is replaced as a whole, its three bytes by one U+FFFD; valid
        // sequences are copied byte for byte.
        if (n == 0 || (c >= 0xD800 && c <= 0xDFFF)) {
            append_code_point(out, kReplacement);
            i += n == 0 ? 1 : n;
        } else {
            out.append(wtf8.substr(i, n));
            i += n;
        }
    }
}

EntryKind entry_kind(uint32_t attributes, uint32_t reparse_tag) {
    // Reparse points whose tag has the name-surrogate bit are skipped, ahead of the directory bit.
    if ((attributes & kAttributeReparsePoint) && (reparse_tag & kReparseTagNameSurrogate))
        return EntryKind::skipped;
    return (attributes & kAttributeDirectory) ? EntryKind::directory : EntryKind::file;
}

uint64_t size_from_halves(uint32_t high, uint32_t low) { return (static_cast<uint64_t>(high) << 32) | low; }

uint64_t allocated_size(uint64_t size, uint64_t cluster) {
    if (cluster == 0) return size;
    // Rounds up to whole clusters: 5000 bytes with 4096-byte clusters give 2 units, 8192 bytes; a
    // product past UINT64_MAX is clamped to it.
    const uint64_t units = size / cluster + (size % cluster != 0 ? 1 : 0);
    return units > UINT64_MAX / cluster ? UINT64_MAX : units * cluster;
}

uint64_t unix_ms_from_file_time(uint64_t file_time) {
    // File times count 100-nanosecond ticks from an earlier epoch; times before the Unix epoch
    // give 0, and dividing by 10000 gives milliseconds.
    constexpr uint64_t kUnixEpoch = 116444736000000000ULL;
    if (file_time < kUnixEpoch) return 0;
    return (file_time - kUnixEpoch) / 10000;
}

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

bool needs_extended_length(std::u16string_view path) {
    return path.size() >= kClassicPathLimit && path.substr(0, 4) != u"\\\\?\\";
}

// Expects an absolute path: C:/a/b gives \\?\C:\a\b and \\srv\share\x gives \\?\UNC\srv\share\x;
// forward slashes turn into backslashes because the extended form is not normalised, while a path
// already in that form is returned unchanged.
std::u16string extended_length_path(std::u16string_view absolute) {
    if (absolute.substr(0, 4) == u"\\\\?\\") return std::u16string(absolute);
    std::u16string out;
    // "\\.\" names the same namespace as "\\?\", only normalised: it is no
    // share.
    if (absolute.size() >= 4 && is_separator(absolute[0]) && is_separator(absolute[1]) &&
        absolute[2] == u'.' && is_separator(absolute[3])) {
        out = u"\\\\?\\";
        absolute.remove_prefix(4);
    } else if (absolute.size() >= 2 && is_separator(absolute[0]) && is_separator(absolute[1])) {
        out = u"\\\\?\\UNC\\";
        absolute.remove_prefix(2);
    } else {
        out = u"\\\\?\\";
    }
    for (const char16_t c : absolute) out.push_back(c == u'/' ? u'\\' : c);
    return out;
}

std::u16string quote_argument(std::u16string_view arg) {
    // A non-empty argument without blanks or quotes stays as it is, backslashes included; an empty
    // one becomes a pair of quotes.
    if (!arg.empty() && arg.find_first_of(u" \t\n\v\"") == std::u16string_view::npos)
        return std::u16string(arg);
    // Backslashes are literal except before a quote: there they double, and
    // the quote is escaped; the closing quote doubles the trailing ones.
    std::u16string out = u"\"";
    size_t backslashes = 0;
    for (const char16_t c : arg) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') {
            out.append(backslashes * 2 + 1, u'\\');
        } else {
            out.append(backslashes, u'\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, u'\\');
    out.push_back(u'"');
    return out;
}

std::u16string command_line(const std::vector<std::u16string>& args) {
    std::u16string out;
    for (const std::u16string& a : args) {
        if (!out.empty()) out.push_back(u' ');
        out += quote_argument(a);
    }
    return out;
}

bool content_remote(uint32_t attributes) {
    return (attributes & (kAttributeOffline | kAttributeRecallOnOpen | kAttributeRecallOnDataAccess)) != 0;
}

std::string file_url(std::string_view path) {
    std::string out = "file://";
    std::string_view rest = path;
    if (rest.size() >= 2 && is_separator(static_cast<char16_t>(rest[0])) &&
        is_separator(static_cast<char16_t>(rest[1]))) {
        rest.remove_prefix(2);  // the host follows the two slashes
    } else {
        out.push_back('/');
    }
    constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : rest) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out.push_back('/');
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   std::string_view("-._~/:").find(static_cast<char>(c)) != std::string_view::npos) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::u16string browser_command_line(std::u16string_view handler, std::string_view url) {
    const std::u16string wide_url = wide_from_wtf8(url);
    // The program: quoted, or up to the first blank.
    std::u16string_view program;
    if (!handler.empty() && handler[0] == u'"') {
        const size_t end = handler.find(u'"', 1);
        // A quoted program runs to the closing quote, or to the end if there is none: "C:\P\b.exe"
        // -x "%1" gives C:\P\b.exe.
        program = handler.substr(1, end == std::u16string_view::npos ? std::u16string_view::npos : end - 1);
    } else {
        program = handler.substr(0, handler.find_first_of(u" \t"));
    }
    const size_t sep = program.find_last_of(u"\\/");
    std::u16string name(sep == std::u16string_view::npos ? program : program.substr(sep + 1));
    for (char16_t& c : name)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    // For these two names, matched after ASCII lower-casing of the file name alone, the template
    // is dropped and the link goes in one --app= argument.
    if (name == u"msedge.exe" || name == u"chrome.exe")
        return quote_argument(program) + u" " + quote_argument(u"--app=" + wide_url);

    // The registered template: %1 and %L are the link; %* and the other
    // numbered places stand for nothing here.
    std::u16string out;
    bool placed = false;
    for (size_t i = 0; i < handler.size(); ++i) {
        if (handler[i] != u'%' || i + 1 == handler.size()) {
            out.push_back(handler[i]);
            continue;
        }
        const char16_t next = handler[++i];
        // %1, %L and %l are replaced by the link as it is, relying on the template's own quotes;
        // %% gives %, %* and the other digits vanish, and any other % pair and a final lone % are
        // kept.
        if (next == u'1' || next == u'L' || next == u'l') {
            out += wide_url;
            placed = true;
        } else if (next == u'%') {
            out.push_back(u'%');
        } else if (!(next == u'*' || (next >= u'0' && next <= u'9'))) {
            out.push_back(u'%');
            out.push_back(next);
        }
    }
    // A template without a place for the link gets the link appended, quoted.
    if (!placed) out += u" " + quote_argument(wide_url);
    return out;
}

}  // namespace tw::platform::win32
