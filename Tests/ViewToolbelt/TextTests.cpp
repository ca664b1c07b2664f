/*
 * Checks the text helpers from parsing to display. Markdown attribute blocks become runs of an
 * attributed string, and those runs go to JSON and back, filtered by an attribute scope. Length
 * and line-limit rules are tested first as plain functions on tables, then as modifiers in a
 * TestHost, where a state change or a new root must settle before the result is read. Optional
 * text is judged by comparing view dumps with the dump of an empty one.
 */
#include "ViewToolbelt/Text/AttributeScopes.h"
#include "ViewToolbelt/Text/OptionalText.h"
#include "ViewToolbelt/Text/TextLimits.h"

#include "Platform/Coding/JSON.h"
#include "Platform/UI/Testing/TestHost.h"

#include <gtest/gtest.h>

namespace {

using platform::AttributedString;
using platform::ui::testing::TestHost;
using vtr::AttributeScopes::All;
using vtr::AttributeScopes::HighlightAttributes;
namespace declarative = platform::ui::declarative;

AttributedString markdown(std::string_view text) {
    return vtr::attributedStringFromMarkdown(text, All::scope());
}

// Builds the expected string run by run. An empty second part means a run with no attribute at
// all, not one whose highlightID is empty.
AttributedString runs(std::initializer_list<std::pair<std::string, std::string>> parts) {
    AttributedString result;
    for (const auto& [text, highlight] : parts)
        result.append(text, highlight.empty() ? AttributedString::Attributes{}
                                              : AttributedString::Attributes{{"highlightID", highlight}});
    return result;
}

TEST(HighlightMarkdownTest, ReadsInlineAttributeBlocks) {
    // A block that parses loses its markup even if its value is unusable, so 42 leaves a plain
    // "a". In nested blocks the inner id wins for its own text, which splits the outer text into
    // runs around it. A block that doesn't parse is kept character by character, except that the
    // backslash of an escaped caret is dropped.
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
    // With a scope that knows no attributes the block is still read as a block: the markup goes,
    // the text "a" stays and the id is dropped.
    const vtr::AttributeScope empty;
    EXPECT_EQ(vtr::attributedStringFromMarkdown(R"(^[a](highlightID: "x"))", empty), AttributedString("a"));
    EXPECT_EQ(vtr::attributedStringFromMarkdown(R"(^[a](highlightID: "x"))", HighlightAttributes::scope()),
              runs({{"a", "x"}}));
}

TEST(HighlightMarkdownTest, DeepOrUnclosedNestingStaysCheap) {
    // 5000 properly closed levels. Only the survival of the innermost x is checked, so the test
    // doesn't fix which runs such depth must produce.
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "^[";
    deep += "x";
    for (int i = 0; i < 5000; ++i)
        deep += R"(](highlightID: "h"))";
    const auto read = markdown(deep);
    EXPECT_NE(read.characters().find('x'), std::string::npos);
    // Carets with no bracket after them open nothing, so the text must come back whole.
    const std::string unclosed(200000, '^');
    EXPECT_EQ(markdown(unclosed).characters(), unclosed);
    // 100000 openings without an end. Searching the rest of the text for each one would take
    // around ten billion steps, so the time taken matters here as well as the result.
    std::string openings;
    for (int i = 0; i < 100000; ++i)
        openings += "^[";
    EXPECT_EQ(markdown(openings).characters(), openings);
}

using Scoped = vtr::ScopedAttributedString<All>;

TEST(AttributedStringCodingTest, RunsRoundTripThroughJSON) {
    const auto text = markdown(R"(Say ^[hello](highlightID: "greeting") now)");
    const std::string json = platform::coding::JSONEncoder().encode(Scoped{text});
    // The form is a flat array that alternates a run's text with its attributes. A run without
    // attributes still writes {}, which keeps the pairs aligned.
    EXPECT_EQ(json, R"(["Say ",{},"hello",{"highlightID":"greeting"}," now",{}])");
    EXPECT_EQ(platform::coding::JSONDecoder().decode<Scoped>(json).value, text);
    EXPECT_EQ(platform::coding::JSONEncoder().encode(Scoped{AttributedString()}), "[]");
}

TEST(AttributedStringCodingTest, DropsUnknownAttributesAndRejectsBadShapes) {
    AttributedString mixed;
    // The scope doesn't know "secret", so encoding leaves it out. Decoding likewise skips an
    // unknown "other", even though its value is an array and not a string.
    mixed.append("a", {{"highlightID", "x"}, {"secret", "y"}});
    EXPECT_EQ(platform::coding::JSONEncoder().encode(Scoped{mixed}), R"(["a",{"highlightID":"x"}])");
    EXPECT_EQ(
        platform::coding::JSONDecoder().decode<Scoped>(R"(["a",{"highlightID":"x","other":[1]}])").value,
        runs({{"a", "x"}}));
    // In turn: a text without its attributes, a known attribute of the wrong type, a number in
    // place of a text, a text in place of attributes, and an object instead of the array.
    for (const std::string json :
         {R"(["a"])", R"(["a",{"highlightID":7}])", R"([1,{}])", R"(["a","b"])", "{}"}) {
        EXPECT_THROW(platform::coding::JSONDecoder().decode<Scoped>(json), platform::coding::DecodingError)
            << json;
    }
}

TEST(MaxLengthTest, KeepsWholeCharactersUpToTheLimit) {
    // Counts as seven characters: h, é, l, l, o, the thumb with its skin tone, and x. The limit
    // counts these, not scalars or bytes, so 2 keeps the accent and 6 keeps the whole emoji.
    const std::string text =
        "he\u0301llo\U0001F44D\U0001F3FDx"; // é composed of two scalars; 👍🏽 of two
    // No result means there is nothing to write, because the value already fits; an empty string
    // is a real result. Negative limits act as 0, so "abc" at -4 becomes empty, while an empty
    // value needs no write.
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

TEST(LineLimitFitTest, FitsWithinHalfAPointOnceBothHeightsArePositive) {
    // The full height may exceed the limited one by up to and including 0.5: 40.5 fits and 40.6
    // doesn't. A smaller full height fits too. If either height is zero or negative there is no
    // answer, which differs from false.
    const struct {
        double limited, full;
        std::optional<bool> fits;
    } cases[] = {
        {40.0, 40.4, true},      {40.0, 40.5, true},      {40.0, 40.6, false},    {40.0, 32.0, true},
        {40.0, 0, std::nullopt}, {0, 40.0, std::nullopt}, {-1, -1, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vtr::lineLimitFits(c.limited, c.full), c.fits) << c.limited << " / " << c.full;
}

// Texts measure 7 points a character and 16 a line; "aaaa bbbb cccc" wraps to three lines in 40.
declarative::AnyView fitReaderRoot(const std::string& text, int lineLimit, int sizingViewId,
                                   std::vector<bool>& answers) {
    // The tag sits inside the 40 wide frame, so a lookup returns the text's own frame. The closure
    // holds answers by reference, so the vector must outlive the host.
    return declarative::Text(text)
        .modifier(vtr::LineLimitFitReader{lineLimit, sizingViewId,
                                          [&answers](bool fits) { answers.push_back(fits); }})
        .tag(platform::Any(std::string("text")))
        .frame(40, std::nullopt);
}

TEST(LineLimitFitReaderTest, ReportsWhetherTheTextFitsItsLineLimit) {
    // Three lines are 48 high. A limit of 2 allows 32, so the text doesn't fit; limits of 3 and 4
    // leave room for all of it.
    const struct {
        std::string text;
        int lineLimit;
        bool fits;
    } cases[] = {
        {"aaaa bbbb cccc", 3, true},
        {"aaaa bbbb cccc", 4, true},
        {"aaaa bbbb cccc", 2, false},
        {"aaaa", 1, true},
    };
    for (const auto& c : cases) {
        std::vector<bool> answers;
        TestHost host(fitReaderRoot(c.text, c.lineLimit, 0, answers));
        // Must stop the test here, because back() on an empty vector is undefined.
        ASSERT_FALSE(answers.empty()) << c.text << " in " << c.lineLimit;
        // Only the last answer is compared, so the number of reports during layout is left open.
        EXPECT_EQ(answers.back(), c.fits) << c.text << " in " << c.lineLimit;
        // The content itself is shown unchanged: all of its lines.
        EXPECT_EQ(host.find(platform::Any(std::string("text")))->frame().size.height,
                  c.text.size() > 5 ? 48 : 16);
    }
}

TEST(LineLimitFitReaderTest, AnEmptyTextReportsNothingAndANewSizingIdMeasuresAgain) {
    std::vector<bool> answers;
    {
        TestHost empty(fitReaderRoot("", 2, 0, answers));
        EXPECT_TRUE(answers.empty());
    }

    TestHost host(fitReaderRoot("aaaa bbbb cccc", 2, 0, answers));
    const auto first = answers.size();
    ASSERT_GE(first, 1u);
    // Only the sizing id changes, from 0 to 1. Text, width and limit stay the same, so a further
    // report can only come from the new id.
    host.graph().setRootView(fitReaderRoot("aaaa bbbb cccc", 2, 1, answers));
    host.settle();
    EXPECT_GT(answers.size(), first); // measured again, the same answer reported again
    EXPECT_FALSE(answers.back());
}

TEST(MaxLengthModifierTest, WritesBackTheFirstCharactersAfterAChange) {
    // Filled from inside the body, so it is usable only once a host has evaluated the root. It
    // lets the test read and set the field's state from outside.
    std::optional<declarative::State<std::string>> value;
    std::vector<std::string> seen;
    // Captures value and seen by reference, so both must outlive the host, while maxLength and
    // initial are copied into each root.
    const auto root = [&](int maxLength, std::string initial) {
        return declarative::ViewBody("Field", [&, maxLength, initial](declarative::ViewContext& context) {
            auto state = context.state(initial);
            value = state;
            seen.push_back(*state);
            return declarative::Text(*state).modifier(vtr::MaxLengthModifier{maxLength, state.binding()});
        });
    };
    {
        TestHost host(root(5, "longer than five"));
        EXPECT_EQ(value->get(), "longer than five"); // the first value is left alone

        value->set("he\u0301llo\U0001F44D\U0001F3FDx");
        // The write-back follows the change, so the shortened value can be read only after
        // settling.
        host.settle();
        EXPECT_EQ(value->get(), "he\u0301llo");
        value->set("abcde");
        host.settle();
        EXPECT_EQ(value->get(), "abcde");
        value->set("abcdefg");
        host.settle();
        EXPECT_EQ(value->get(), "abcde");
        // The body ran again with the shortened text, so the write-back reached the view as well
        // as the state.
        EXPECT_EQ(seen.back(), "abcde");
    }
    // Evaluating this root points value at the new host's state. The limit of -3 acts as 0, so
    // even "x" is cut to nothing.
    TestHost negative(root(-3, ""));
    value->set("x");
    negative.settle();
    EXPECT_EQ(value->get(), "");
}

TEST(OptionalTextTest, ShowsNothingForNoOrEmptyTextAndConfiguresInOrder) {
    using vtr::OptionalText;
    // Turns a text into a comparable dump. The same stack and tag surround every text, so two
    // dumps differ only through what the text itself shows.
    const auto shown = [](const OptionalText& text) {
        TestHost host(
            declarative::VStack({declarative::AnyView(text).tag(platform::Any(std::string("text")))}));
        return host.dump();
    };
    // The baseline for showing nothing; the cases below must match this dump exactly or differ
    // from it.
    const std::string nothing = shown(OptionalText{});
    for (const auto& empty : {OptionalText::string(std::nullopt), OptionalText::string(""),
                              OptionalText::attributedString(AttributedString())}) {
        EXPECT_EQ(shown(empty), nothing);
        EXPECT_EQ(
            shown(empty.configured([](declarative::AnyView) { return declarative::Text("configured"); })),
            nothing); // no configuration without a text
    }
    // A single space is not empty, so it is shown.
    EXPECT_NE(shown(OptionalText::string(" ")), nothing);
    EXPECT_NE(shown(OptionalText::attributedString(runs({{"a", "x"}}))), nothing);
    EXPECT_NE(shown(OptionalText::text(declarative::Text(""))), nothing); // a ready text is not tested

    std::vector<std::string> order;
    // Each step logs its name and sets its own opacity, 0.5 for "first" and 0.25 for the other, so
    // both the order of calls and their effect on the view can be checked.
    const auto step = [&order](std::string name) {
        return [&order, name](declarative::AnyView view) {
            order.push_back(name);
            return view.opacity(name == "first" ? 0.5 : 0.25);
        };
    };
    const auto configured = OptionalText::string("hi").configured(step("first")).configured(step("second"));
    const auto dump = shown(configured);
    // Checks only the two ends of the log, which also holds if the body is evaluated more than
    // once.
    EXPECT_EQ(order.front(), "first");
    EXPECT_EQ(order.back(), "second");
    EXPECT_NE(dump.find("0.25"), std::string::npos) << dump;
}

} // namespace
