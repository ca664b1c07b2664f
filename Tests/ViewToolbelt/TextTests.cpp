#include "ViewToolbelt/Text/AttributeScopes.h"
#include "ViewToolbelt/Text/TextLimits.h"

#include "Platform/Coding/JSON.h"

#include <gtest/gtest.h>

namespace {

using platform::AttributedString;
using vtr::AttributeScopes::All;
using vtr::AttributeScopes::HighlightAttributes;

AttributedString markdown(std::string_view text) {
    return vtr::attributedStringFromMarkdown(text, All::scope());
}

AttributedString runs(std::initializer_list<std::pair<std::string, std::string>> parts) {
    AttributedString result;
    for (const auto& [text, highlight] : parts)
        result.append(text, highlight.empty() ? AttributedString::Attributes{}
                                              : AttributedString::Attributes{{"highlightID", highlight}});
    return result;
}

TEST(HighlightMarkdownTest, ReadsInlineAttributeBlocks) {
    const struct {
        std::string markdown;
        AttributedString expected;
    } cases[] = {
        {R"(Say ^[hello](highlightID: "greeting") now)",
         runs({{"Say ", ""}, {"hello", "greeting"}, {" now", ""}})},
        {R"(^[a](highlightID: 'single'))", runs({{"a", "single"}})},
        {R"(^[a]({"highlightID": "braced", other: 3}))", runs({{"a", "braced"}})},
        {R"(^[a](inflect: true, highlightID: "x",))", runs({{"a", "x"}})}, // other attributes ignored
        {R"(^[a](highlightID: "x\"y\u00e9"))", runs({{"a", "x\"y\xC3\xA9"}})},
        {R"(^[a](highlightID: 42))", runs({{"a", ""}})}, // not a string: no attribute
        {R"(^[out ^[in](highlightID: "i") out](highlightID: "o"))",
         runs({{"out ", "o"}, {"in", "i"}, {" out", "o"}})},
        {R"(^[a [b] c](highlightID: "x"))", runs({{"a [b] c", "x"}})},
        // Malformed blocks, escapes and other markdown stay text.
        {R"(^[a](highlightID: "x")", runs({{R"(^[a](highlightID: "x")", ""}})},
        {R"(^[a](highlightID "x"))", runs({{R"(^[a](highlightID "x"))", ""}})},
        {R"(^[a] (highlightID: "x"))", runs({{R"(^[a] (highlightID: "x"))", ""}})},
        {R"(^[a(highlightID: "x"))", runs({{R"(^[a(highlightID: "x"))", ""}})},
        {R"(\^[a](highlightID: "x"))", runs({{R"(^[a](highlightID: "x"))", ""}})},
        {R"(**bold** and [link](https://example.com))",
         runs({{"**bold** and [link](https://example.com)", ""}})},
        {"", AttributedString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(markdown(c.markdown), c.expected) << c.markdown;
}

TEST(HighlightMarkdownTest, OnlyTheScopesAttributesAreRead) {
    const vtr::AttributeScope empty;
    EXPECT_EQ(vtr::attributedStringFromMarkdown(R"(^[a](highlightID: "x"))", empty), AttributedString("a"));
    EXPECT_EQ(vtr::attributedStringFromMarkdown(R"(^[a](highlightID: "x"))", HighlightAttributes::scope()),
              runs({{"a", "x"}}));
}

TEST(HighlightMarkdownTest, DeepOrUnclosedNestingStaysCheap) {
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "^[";
    deep += "x";
    for (int i = 0; i < 5000; ++i)
        deep += R"(](highlightID: "h"))";
    const auto read = markdown(deep);
    EXPECT_NE(read.characters().find('x'), std::string::npos);
    const std::string unclosed(200000, '^');
    EXPECT_EQ(markdown(unclosed).characters(), unclosed);
    std::string openings;
    for (int i = 0; i < 100000; ++i)
        openings += "^[";
    EXPECT_EQ(markdown(openings).characters(), openings);
}

using Scoped = vtr::ScopedAttributedString<All>;

TEST(AttributedStringCodingTest, RunsRoundTripThroughJSON) {
    const auto text = markdown(R"(Say ^[hello](highlightID: "greeting") now)");
    const std::string json = platform::coding::JSONEncoder().encode(Scoped{text});
    EXPECT_EQ(json, R"(["Say ",{},"hello",{"highlightID":"greeting"}," now",{}])");
    EXPECT_EQ(platform::coding::JSONDecoder().decode<Scoped>(json).value, text);
    EXPECT_EQ(platform::coding::JSONEncoder().encode(Scoped{AttributedString()}), "[]");
}

TEST(AttributedStringCodingTest, DropsUnknownAttributesAndRejectsBadShapes) {
    AttributedString mixed;
    mixed.append("a", {{"highlightID", "x"}, {"secret", "y"}});
    EXPECT_EQ(platform::coding::JSONEncoder().encode(Scoped{mixed}), R"(["a",{"highlightID":"x"}])");
    EXPECT_EQ(
        platform::coding::JSONDecoder().decode<Scoped>(R"(["a",{"highlightID":"x","other":[1]}])").value,
        runs({{"a", "x"}}));
    for (const std::string json :
         {R"(["a"])", R"(["a",{"highlightID":7}])", R"([1,{}])", R"(["a","b"])", "{}"}) {
        EXPECT_THROW(platform::coding::JSONDecoder().decode<Scoped>(json), platform::coding::DecodingError)
            << json;
    }
}

TEST(MaxLengthTest, KeepsWholeCharactersUpToTheLimit) {
    const std::string text =
        "he\u0301llo\U0001F44D\U0001F3FDx"; // é composed of two scalars; 👍🏽 of two
    const struct {
        std::string value;
        int maxLength;
        std::optional<std::string> written;
    } cases[] = {
        {text, 5, "he\u0301llo"}, {text, 6, "he\u0301llo\U0001F44D\U0001F3FD"},
        {text, 7, std::nullopt},  {text, 2, "he\u0301"},
        {"abcdefg", 5, "abcde"},  {"abcde", 5, std::nullopt},
        {"abc", 0, ""},           {"abc", -4, ""},
        {"", 0, std::nullopt},    {"", -1, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vtr::truncatedToMaxLength(c.value, c.maxLength), c.written)
            << c.value << " / " << c.maxLength;
}

TEST(LineLimitFitTest, ReportsAfterEveryStoreOnceBothHeightsArePositive) {
    std::vector<bool> answers;
    vtr::LineLimitFit fit([&](bool fits) { answers.push_back(fits); });
    fit.storeFullHeight(0); // an empty text measures 0
    fit.storeLimitedHeight(40);
    EXPECT_TRUE(answers.empty());
    fit.storeFullHeight(40.4);
    fit.storeFullHeight(40.5);
    fit.storeFullHeight(40.6);
    fit.storeLimitedHeight(40.1); // 40.6 <= 40.6
    fit.storeLimitedHeight(40.1); // the same again is reported again
    EXPECT_EQ(answers, (std::vector<bool>{true, true, false, true, true}));
    EXPECT_EQ(fit.fullHeight(), 40.6);
}

} // namespace
