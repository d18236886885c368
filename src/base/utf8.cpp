/*
 * Checks, repairs, trims and hex-encodes byte strings as UTF-8. The checker and the lossy copy
 * both pass a leading ASCII run eight bytes at a time, then walk the rest with sequence_length,
 * which accepts only well-formed sequences: no overlong forms, surrogates or code points past
 * U+10FFFF. The checker stops at the first bad sequence; the copy writes one U+FFFD per maximal
 * invalid subpart and goes on. trim_white_space decodes code points and expects valid input.
 */
#include "base/utf8.hpp"

#include <simdjson.h>

#include <cstdint>
#include <cstring>

namespace tw {
namespace {

// Length of the valid sequence starting at `i`, or 0 with `bad` set to the
// number of bytes that form the maximal invalid subpart (at least 1).
size_t sequence_length(const unsigned char* s, size_t n, size_t i, size_t& bad) {
    const unsigned char b0 = s[i];
    size_t need;
    // lo and hi bound only the second byte; E0, ED, F0 and F4 narrow them to shut out overlong
    // forms, surrogates and values past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 < 0x80) return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // C0, C1, F5..FF and a stray continuation byte never start a sequence, so each counts as
        // one bad byte.
        bad = 1;
        return 0;
    }
    for (size_t k = 1; k < need; ++k) {
        if (i + k >= n) {
            // The text ends mid-sequence: "E2 82" at the end gives bad = 2, one replacement for
            // both bytes.
            bad = k;
            return 0;
        }
        const unsigned char b = s[i + k];
        const unsigned char l = (k == 1) ? lo : 0x80;
        const unsigned char h = (k == 1) ? hi : 0xBF;
        if (b < l || b > h) {
            // The out-of-range byte is not part of the subpart and is read again: "E2 41" gives
            // bad = 1, then 41 as ASCII.
            bad = k;
            return 0;
        }
    }
    return need;
}

size_t ascii_prefix(const unsigned char* s, size_t n) {
    size_t i = 0;
    while (i + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        // Any high bit in the word ends the fast loop; the byte loop below finds the exact end of
        // the ASCII run.
        if (w & 0x8080808080808080ULL) break;
        i += 8;
    }
    while (i < n && s[i] < 0x80) ++i;
    return i;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    // Short texts (names) are checked here; long ones by the JSON library's
    // vectorised validator, which picks the CPU's best instructions.
    if (bytes.size() >= 256) return simdjson::validate_utf8(bytes.data(), bytes.size());
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = ascii_prefix(s, n);
    while (i < n) {
        size_t bad = 0;
        const size_t len = sequence_length(s, n, i, bad);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

void append_lossy_utf8(std::string& out, std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = ascii_prefix(s, n);
    out.append(bytes.data(), i);
    while (i < n) {
        size_t bad = 0;
        const size_t len = sequence_length(s, n, i, bad);
        if (len == 0) {
            // U+FFFD; skipping bad bytes gives each maximal subpart one replacement.
            out.append("\xEF\xBF\xBD");
            i += bad;
        } else {
            out.append(bytes.data() + i, len);
            i += len;
        }
    }
}

namespace {

bool is_white_space(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The code point that starts at `i` of valid UTF-8, and its length.
uint32_t decode(std::string_view s, size_t i, size_t& len) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    if (c < 0x80) {
        len = 1;
        return c;
    }
    if (c < 0xE0) {
        len = 2;
        return (c & 0x1Fu) << 6 | (b(1) & 0x3Fu);
    }
    if (c < 0xF0) {
        len = 3;
        return (c & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
    }
    len = 4;
    return (c & 0x07u) << 18 | (b(1) & 0x3Fu) << 12 | (b(2) & 0x3Fu) << 6 | (b(3) & 0x3Fu);
}

}  // namespace

std::string trim_white_space(std::string_view text) {
    size_t start = 0, len = 0;
    while (start < text.size() && is_white_space(decode(text, start, len))) start += len;
    size_t end = text.size();
    while (end > start) {
        size_t back = end - 1;
        while (back > start && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
        if (!is_white_space(decode(text, back, len))) break;
        end = back;
    }
    return std::string(text.substr(start, end - start));
}

std::string hex_text(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // High nibble first: byte 0x3F gives "3f", two digits per byte as reserved above.
        out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        out.push_back(digits[static_cast<unsigned char>(c) & 15]);
    }
    return out;
}

}  // namespace tw
