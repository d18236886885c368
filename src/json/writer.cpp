/*
 * Writes JSON values in the order the caller gives them into a string buffer. Each value method
 * first calls before_value, which writes the comma and, in pretty style, the newline and indent.
 * It tracks this with one flag per open container in has_items_, and with after_key_ to skip the
 * separator after a key. Strings go through append_quoted: a word-at-a-time scan finds the prefix
 * that needs no escaping, which is copied whole. With a drain, the buffer is handed over and
 * cleared once it reaches chunk_, and finish hands over the rest.
 */
#include "json/writer.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace tw::json {
namespace {

// Marks the bytes JSON forbids raw in a string: controls 0x00 to 0x1f, the quote and the
// backslash; bytes 0x80 and up stay false, so UTF-8 is copied unchanged.
constexpr std::array<bool, 256> make_escape_table() {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<size_t>(c)] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}
constexpr auto kNeedsEscape = make_escape_table();

constexpr std::array<bool, 256> make_script_escape_table() {
    std::array<bool, 256> t = make_escape_table();
    t['<'] = true;
    return t;
}
constexpr auto kNeedsScriptEscape = make_script_escape_table();

// The length of the prefix of `s` that needs no escape. Eight bytes at a
// time: a word passes when none of its bytes is below 0x20, a quote, a
// backslash or (with `escape_lt`) a "<".
size_t plain_prefix(std::string_view s, bool escape_lt) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    // Nonzero when some byte of v is zero; XORing a word with a repeated character first turns the
    // bytes equal to it into zeros.
    auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t i = 0;
    // Only whole words are read; for a 20-byte string, words start at 0 and 8, and bytes 16 to 19
    // are left to the table loop.
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        // Bytes below 0x20: subtracting 0x20 borrows into the high bit of
        // bytes that had it clear.
        uint64_t hits = (w - kOnes * 0x20) & ~w & kHigh;
        hits |= has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'));
        if (escape_lt) hits |= has_zero(w ^ (kOnes * '<'));
        // A hit only ends the word loop; the table loop below then finds the exact byte, starting
        // from the first byte of that word.
        if (hits) break;
    }
    const auto& table = escape_lt ? kNeedsScriptEscape : kNeedsEscape;
    while (i < s.size() && !table[p[i]]) ++i;
    return i;
}

}  // namespace

void append_quoted(std::string& out, std::string_view s, bool escape_lt) {
    const auto& table = escape_lt ? kNeedsScriptEscape : kNeedsEscape;
    const size_t plain = plain_prefix(s, escape_lt);
    out.reserve(out.size() + s.size() + 2);
    out.push_back('"');
    out.append(s.data(), plain);
    size_t start = plain;
    // start marks the first byte not yet copied, so each run of plain bytes is appended in one
    // piece when an escaped byte or the end is reached.
    for (size_t i = plain; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (!table[c]) continue;
        out.append(s.data() + start, i - start);
        start = i + 1;
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default: {
                static constexpr char hex[] = "0123456789abcdef";
                const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                out.append(esc, 6);
            }
        }
    }
    out.append(s.data() + start, s.size() - start);
    out.push_back('"');
}

Writer::Writer(std::string& out, Style style) : out_(out), style_(style) {}

Writer::Writer(std::string& buffer, Style style, Drain drain, size_t chunk)
    : out_(buffer), style_(style), drain_(std::move(drain)), chunk_(chunk) {
    // Draining happens only once the buffer has reached chunk_, so the reserve leaves room past
    // it.
    out_.reserve(chunk_ + 4096);
}

void Writer::newline_indent(size_t depth) {
    out_.push_back('\n');
    out_.append(depth * 2, ' ');
}

void Writer::maybe_drain() {
    if (!drain_ || out_.size() < chunk_) return;
    // After the first failure the drain is never called again, but the buffer is still cleared, so
    // it stays near one chunk.
    if (!failed_ && !drain_(out_)) failed_ = true;
    out_.clear();
}

void Writer::before_value() {
    // A key already wrote the separator for its value.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_items_.empty()) return;
    if (has_items_.back()) out_.push_back(',');
    has_items_.back() = 1;
    // The indent follows the count of open containers: a member of an object inside an array gets
    // four spaces.
    if (style_ == Style::pretty) newline_indent(has_items_.size());
    maybe_drain();
}

void Writer::begin_object() {
    before_value();
    out_.push_back('{');
    has_items_.push_back(0);
}

void Writer::end_object() {
    // An empty container closes on its own line, as {} or [].
    const bool any = has_items_.back() != 0;
    has_items_.pop_back();
    if (style_ == Style::pretty && any) newline_indent(has_items_.size());
    out_.push_back('}');
    // A long run of closings (a deep tree's end) is handed on as it grows.
    maybe_drain();
}

void Writer::begin_array() {
    before_value();
    out_.push_back('[');
    has_items_.push_back(0);
}

void Writer::end_array() {
    const bool any = has_items_.back() != 0;
    has_items_.pop_back();
    if (style_ == Style::pretty && any) newline_indent(has_items_.size());
    out_.push_back(']');
    maybe_drain();
}

void Writer::key(std::string_view k) {
    before_value();
    append_quoted(out_, k);
    out_.append(style_ == Style::pretty ? ": " : ":");
    after_key_ = true;
}

void Writer::string(std::string_view s) {
    before_value();
    append_quoted(out_, s);
}

void Writer::uint(uint64_t v) {
    before_value();
    // 24 bytes hold any 64-bit value: at most 20 digits, or 19 and a minus sign.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, static_cast<size_t>(r.ptr - buf));
}

void Writer::sint(int64_t v) {
    before_value();
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, static_cast<size_t>(r.ptr - buf));
}

void Writer::boolean(bool v) {
    before_value();
    out_.append(v ? "true" : "false");
}

void Writer::null() {
    before_value();
    out_.append("null");
}

void Writer::raw(std::string_view json) {
    before_value();
    out_.append(json);
}

bool Writer::finish() {
    if (drain_) {
        // The result also reports failures from earlier maybe_drain calls.
        if (!failed_ && !out_.empty() && !drain_(out_)) failed_ = true;
        out_.clear();
    }
    return !failed_;
}

}  // namespace tw::json
