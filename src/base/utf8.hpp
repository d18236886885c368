// UTF-8 validity and the lossy conversion used for names that are not valid
// UTF-8: every maximal invalid subsequence becomes one U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace tw {

bool is_valid_utf8(std::string_view bytes);

// Appends `bytes` to `out`, replacing invalid sequences with U+FFFD.
void append_lossy_utf8(std::string& out, std::string_view bytes);

inline std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    append_lossy_utf8(out, bytes);
    return out;
}

// Without leading and trailing characters of the Unicode White_Space
// property (the ideographic space and the no-break space among them).
std::string trim_white_space(std::string_view text);

// Bytes as lower-case hexadecimal digits, two per byte.
std::string hex_text(std::string_view bytes);

}  // namespace tw
