/*
 * Tests the JSON Writer and the append_quoted function. The Writer appends to a caller's string in
 * compact or pretty style as begin/end, key and value calls arrive. append_quoted escapes one
 * string into a quoted JSON string. When the Writer is given a drain callback and a size, it
 * passes buffered text to the callback in chunks, and finish reports false once the callback has
 * refused.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tw::json {
namespace {

// The calls cover the largest uint64 value, an empty array, an empty object inside an array, and
// mixed value types. Both styles can then show how empty containers and nesting are laid out.
void sample(Writer& w) {
    w.begin_object();
    w.key("a");
    w.uint(18446744073709551615ULL);
    w.key("b");
    w.begin_array();
    w.end_array();
    w.key("c");
    w.begin_array();
    w.boolean(true);
    w.null();
    w.begin_object();
    w.end_object();
    w.end_array();
    w.key("d");
    w.string("x");
    w.end_object();
}

TEST(JsonWriter, CompactAndIndentedForms) {
    std::string compact;
    Writer c(compact, Style::compact);
    sample(c);
    EXPECT_EQ(compact, R"({"a":18446744073709551615,"b":[],"c":[true,null,{}],"d":"x"})");

    std::string pretty;
    Writer p(pretty, Style::pretty);
    sample(p);
    // Empty containers stay on one line as [] and {} even in pretty style. Each nesting level adds
    // two spaces, and a closing bracket goes back to its parent's indent.
    EXPECT_EQ(pretty,
              "{\n"
              "  \"a\": 18446744073709551615,\n"
              "  \"b\": [],\n"
              "  \"c\": [\n"
              "    true,\n"
              "    null,\n"
              "    {}\n"
              "  ],\n"
              "  \"d\": \"x\"\n"
              "}");
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControlCharacters) {
    std::string out;
    using namespace std::string_literals;
    // The s literal keeps the trailing NUL, which a plain C string would cut off. Byte 0x7f, the
    // slash, the angle brackets, the ampersand and multibyte UTF-8 all pass through unchanged.
    append_quoted(out, "q\"b\\n\n\r\t\b\f\x01\x1f\x7f/<>&中\xEF\xBF\xBD\0"s);
    EXPECT_EQ(out, "\"q\\\"b\\\\n\\n\\r\\t\\b\\f\\u0001\\u001f\x7f/<>&中\xEF\xBF\xBD\\u0000\"");
}

// Plain runs are copied several bytes at a time: every byte value, at
// every place of a run longer than one step, is escaped as on its own.
TEST(JsonWriter, EscapesEveryByteWhereverItStands) {
    // The reference text is built by quoting each byte on its own and stripping the surrounding
    // quotes. That makes it independent of how append_quoted steps through a longer run.
    auto one_by_one = [](std::string_view s, bool escape_lt) {
        std::string out = "\"";
        for (const char ch : s) {
            std::string alone;
            append_quoted(alone, std::string_view(&ch, 1), escape_lt);
            out += alone.substr(1, alone.size() - 2);
        }
        return out + "\"";
    };
    for (const bool escape_lt : {false, true}) {
        for (int byte = 0; byte < 256; ++byte) {
            for (size_t at = 0; at < 20; ++at) {
                // Twenty 'a' bytes with one byte replaced. Every byte value is tried at every
                // position, so the odd byte falls at the start, the middle and the end of the runs
                // the writer copies at once.
                std::string s(20, 'a');
                s[at] = static_cast<char>(byte);
                std::string out;
                append_quoted(out, s, escape_lt);
                ASSERT_EQ(out, one_by_one(s, escape_lt)) << "byte " << byte << " at " << at;
            }
        }
        std::string lt;
        append_quoted(lt, "0123456789<", escape_lt);
        // With escape_lt set, '<' becomes a unicode escape. It comes after ten plain bytes, so it
        // is met in the middle of a run.
        EXPECT_EQ(lt, escape_lt ? "\"0123456789\\u003c\"" : "\"0123456789<\"");
    }
}

TEST(JsonWriter, DrainReceivesTheWholeTextInChunks) {
    std::string buffer;
    std::string received;
    Writer w(
        buffer, Style::compact,
        [&](std::string_view chunk) {
            received.append(chunk);
            return true;
        },
        16);
    w.begin_array();
    for (int i = 0; i < 100; ++i) w.string("item");
    w.end_array();
    ASSERT_TRUE(w.finish());
    std::string expected = "[";
    for (int i = 0; i < 100; ++i) expected += i ? ",\"item\"" : "\"item\"";
    EXPECT_EQ(received, expected + "]");

    std::string buffer2;
    Writer failing(
        buffer2, Style::compact, [](std::string_view) { return false; }, 16);
    failing.begin_array();
    for (int i = 0; i < 10; ++i) failing.string("item");
    failing.end_array();
    EXPECT_FALSE(failing.finish());
}

// 2000 nested arrays, each holding a 1. In pretty style every line of the closing run carries its
// full indentation, so the output is largest there.
TEST(JsonWriter, ADeepClosingRunIsHandedOnInChunks) {
    auto nest = [](Writer& w) {
        for (int i = 0; i < 2000; ++i) {
            w.begin_array();
            w.uint(1);
        }
        for (int i = 0; i < 2000; ++i) w.end_array();
    };
    std::string whole;
    Writer reference(whole, Style::pretty);
    nest(reference);

    std::string buffer;
    std::string received;
    size_t largest = 0;
    Writer w(
        buffer, Style::pretty,
        [&](std::string_view chunk) {
            received.append(chunk);
            largest = std::max(largest, chunk.size());
            return true;
        },
        4096);
    nest(w);
    ASSERT_TRUE(w.finish());
    // The chunked output must match, byte for byte, what a Writer without a drain produces.
    EXPECT_EQ(received, whole);
    // A chunk overshoots by at most one line (2000 levels: 4001 bytes), far
    // from the 4 MB of the closing run.
    EXPECT_LE(largest, 4096u + 4100u);
}

}  // namespace
}  // namespace tw::json
