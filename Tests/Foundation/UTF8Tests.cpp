/*
 * Feeds valid and broken UTF-8 through the repair function and compares the bytes of the result.
 */
#include "Platform/Foundation/UTF8.h"

#include <gtest/gtest.h>

namespace {

TEST(UTF8, EveryByteOfAnInvalidSequenceBecomesAReplacementCharacter) {
    // U+FFFD encoded in UTF-8.
    const std::string r = "\xEF\xBF\xBD";
    // Valid sequences of two and four bytes pass unchanged. In the last row the literal is split
    // because the hex escape would otherwise take in the b.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"\xC0\xAF", r + r},                 // overlong '/'
        {"\xE0\x80\xAF", r + r + r},         // overlong '/' in three bytes
        {"\xED\xA0\x80", r + r + r},         // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // past U+10FFFF
        {"a\xE2\x82", "a" + r + r},          // cut short
        {"\xFF"
         "b",
         r + "b"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_TRUE(platform::replacingInvalidUTF8(text) == expected) << testing::PrintToString(text);
}

} // namespace
