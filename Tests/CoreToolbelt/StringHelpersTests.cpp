#include "CoreToolbelt/StringHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(StringHelpers, RemovingPrefix) {
    struct Case {
        std::string text, prefix, expected;
    };
    const std::vector<Case> cases = {
        {"ab-cd", "ab", "-cd"},
        {"ab", "b", "ab"},   // not at the start
        {"ab", "abc", "ab"}, // longer than the receiver
        {"ab", "", "ab"},    // empty prefix matches, removes nothing
        {"", "", ""},
        {"\xC3\xA9t\xC3\xA9", "e\xCC\x81", "t\xC3\xA9"}, // precomposed text, decomposed prefix
        {"e\xCC\x81t\xC3\xA9", "\xC3\xA9", "t\xC3\xA9"}, // decomposed text, precomposed prefix
        {"e\xCC\x81t", "e", "e\xCC\x81t"},               // "e" is not the character "e" + accent
        {"\xE2\x84\xAAm", "K", "m"},                     // the Kelvin sign is the letter K
        {"\r\nx", "\r", "\r\nx"},                        // CR LF is one character
        {"\r\nx", "\r\n", "x"},
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!", "\xF0\x9F\x91\x8D",
         "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!"}, // skin tone
    };
    for (const auto& c : cases)
        EXPECT_EQ(vtr::removingPrefix(c.text, c.prefix), c.expected) << c.text << " - " << c.prefix;
}

TEST(StringHelpers, RemovingPrefixesInTurn) {
    EXPECT_EQ(vtr::removingPrefixes("ab-cd", {"ab", "-"}), "cd");
    EXPECT_EQ(vtr::removingPrefixes("ab", {"b", "a"}), "b"); // "b" is not retried after "a"
    EXPECT_EQ(vtr::removingPrefixes("ba", {"b", "a"}), "");
    EXPECT_EQ(vtr::removingPrefixes("xxxy", {"x", "x"}), "xy"); // once per listing
    EXPECT_EQ(vtr::removingPrefixes("abc", {}), "abc");
}

TEST(StringHelpers, RedactedCountsCharacters) {
    struct Case {
        std::string text, expected;
    };
    std::string fifteenEmoji;
    for (int i = 0; i < 15; ++i)
        fifteenEmoji += "\xF0\x9F\x98\x80";
    const std::vector<Case> cases = {
        {"", ""},
        {"abc", "***"},
        {std::string(15, 'a'), std::string(15, '*')},
        {std::string(16, 'a'), "<redacted string of length 16>"},
        {fifteenEmoji, std::string(15, '*')},
        {fifteenEmoji + "\xF0\x9F\x98\x80", "<redacted string of length 16>"},
        {"e\xCC\x81", "*"},
        {"a\r\nb", "***"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vtr::redacted(c.text), c.expected) << c.text;
    EXPECT_EQ(vtr::redactedDebugString(std::string("secret")), "******");
}
