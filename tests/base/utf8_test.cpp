#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(Utf8, LossyConversionReplacesEachMaximalInvalidSubpart) {
    struct Case {
        std::string in;
        std::string out;
        bool valid;
    };
    const std::string R = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain ascii", "plain ascii", true},
        {"中文 ok", "中文 ok", true},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},  // four-byte sequence
        {"a\xFF"
         "b",
         "a" + R + "b", false},  // byte that never starts a sequence
        {"\xE4\xB8", R, false},  // truncated sequence: one replacement
        {"\xE4\xB8"
         "x",
         R + "x", false},
        {"\xC0\xAF", R + R, false},                  // overlong lead byte
        {"\xED\xA0\x80", R + R + R, false},          // encoded surrogate
        {"\xF4\x90\x80\x80", R + R + R + R, false},  // beyond U+10FFFF
        {"\x80\x80", R + R, false},                  // lone continuation bytes
        {"long ascii prefix before \xFF", "long ascii prefix before " + R, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
        EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    }
}

}  // namespace
}  // namespace tw
