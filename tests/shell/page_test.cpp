/*
 * Checks base64 output for inputs of length zero to six, which covers each remainder of the length
 * modulo three and its padding. Two more byte inputs give output made of the alphabet's last and
 * first characters.
 */
#include "shell/page.hpp"

#include <gtest/gtest.h>

namespace tw::shell {
namespace {

TEST(Base64, EncodesWithPaddingForEveryTailLength) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        // Every bit pattern of the alphabet's ends.
        {std::string("\xFB\xEF\xBE\x00\x10\x83", 6), "++++ABCD"},
        {std::string("\xFF\xFF\xFF", 3), "////"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(base64(bytes), text) << text;
}

}  // namespace
}  // namespace tw::shell
