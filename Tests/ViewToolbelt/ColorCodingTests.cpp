/*
 * Checks the conversion of colours and unit points to and from JSON, plus the hex parser for
 * colours. The two colour wrappers share the hex notation but differ in strictness: one throws on
 * text or colours it cannot convert, the other turns them into null or no colour. Most checks go
 * through the small encode and decode helpers; failures are examined by the error's kind, message,
 * key and coding path.
 */
#include "ViewToolbelt/Colors/ColorCoding.h"

#include "Platform/Coding/JSON.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using platform::coding::DecodingError;
using platform::coding::EncodingError;
using platform::coding::JSONDecoder;
using platform::coding::JSONEncoder;
using platform::ui::Color;
using vtr::CodableColor;
using vtr::CodableUnitPoint;
using vtr::HexColor;

// Shared expected value; its alpha is left at the default, which the tests treat as opaque.
const Color red = Color::sRGB(1, 0, 0);

template <typename T>
std::string encode(const T& value) {
    // The result is JSON text, so an encoded string includes its quotation marks, as the raw
    // literals below do.
    return JSONEncoder().encode(value);
}
template <typename T>
T decode(const std::string& json) {
    return JSONDecoder().decode<T>(json);
}

// The decoding error `decode` throws; fails the test when it throws none.
DecodingError decodingError(const std::function<void()>& decode) {
    try {
        decode();
    } catch (const DecodingError& error) {
        return error;
    }
    ADD_FAILURE() << "no decoding error";
    // Only there to return something after the failure has been recorded.
    return DecodingError::dataCorrupted({});
}

// Six digits mean opaque and eight carry alpha last: 80 is 128, hence 128/255. Surrounding spaces,
// a missing # and lower case are accepted; the three-digit short form is not.
TEST(ColorFromHexStringTest, MakesSRGBColoursOrNone) {
    const struct {
        std::optional<std::string> text;
        std::optional<Color> color;
    } cases[] = {
        {"#FF000080", Color::sRGB(1, 0, 0, 128.0 / 255)},
        {"FF0000", red},
        {"  #ff0000 ", red},
        {"#336699", Color::sRGB(0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0)},
        {"#F00", std::nullopt},
        {"#FF00GG", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vtr::colorFromHexString(c.text), c.color) << c.text.value_or("(absent)");
}

TEST(CodableColorTest, AlwaysWritesEightDigits) {
    // Components are clamped and then cut down, not rounded: 0.5 * 255 = 127.5 becomes 127, or 7F,
    // and 1.2 is written as FF. A grey repeats its one value in all three channels.
    EXPECT_EQ(encode(CodableColor{red}), R"("#FF0000FF")");
    EXPECT_EQ(encode(CodableColor{Color::sRGB(1, 0, 0, 0.5)}), R"("#FF00007F")");
    EXPECT_EQ(encode(CodableColor{Color::sRGB(1.2, 0, 0)}), R"("#FF0000FF")");
    EXPECT_EQ(encode(CodableColor{Color::grey(0.5)}), R"("#7F7F7FFF")");
}

TEST(CodableColorTest, AColourWithoutComponentsCannotBeEncoded) {
    try {
        // A named colour has no fixed components to write. Wrapping it in a map gives the error a
        // coding path, so the test can check that it names the key.
        encode(std::map<std::string, CodableColor>{{"tint", CodableColor{Color::named("labelColor")}}});
        ADD_FAILURE() << "encoded";
    } catch (const EncodingError& error) {
        EXPECT_EQ(error.debugDescription(), "Unable to convert color to hex string");
        ASSERT_EQ(error.codingPath().size(), 1u);
        EXPECT_EQ(error.codingPath()[0].stringValue, "tint");
    }
}

TEST(CodableColorTest, DecodesBothFormsAndRejectsTheRest) {
    EXPECT_EQ(decode<CodableColor>(R"("#FF000080")").color, Color::sRGB(1, 0, 0, 128.0 / 255));
    EXPECT_EQ(decode<CodableColor>(R"("ff0000")").color, red);
    // The inner quotation marks belong to the JSON, so these are valid JSON strings with unusable
    // content. That is why dataCorrupted is expected and not a type mismatch.
    for (const std::string text : {R"("#F00")", R"("#12ZZZZ")", R"("")"}) {
        const auto error = decodingError([&] { decode<CodableColor>(text); });
        EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted) << text;
        EXPECT_EQ(error.debugDescription(), "Invalid color hex string") << text;
    }
    // Null and a number are refused as JSON values, before their content could matter as hex text,
    // and so have kinds of their own.
    EXPECT_EQ(decodingError([] { decode<CodableColor>("null"); }).kind(), DecodingError::Kind::valueNotFound);
    EXPECT_EQ(decodingError([] { decode<CodableColor>("42"); }).kind(), DecodingError::Kind::typeMismatch);
    // The error names where the bad text was.
    const auto nested =
        decodingError([] { decode<std::map<std::string, CodableColor>>(R"({"tint":"#F00"})"); });
    ASSERT_EQ(nested.codingPath().size(), 1u);
    EXPECT_EQ(nested.codingPath()[0].stringValue, "tint");
}

TEST(CodableColorTest, EqualColoursHashAlike) {
    // One colour is built directly and one is decoded, so the hash must depend on the colour and
    // not on where it came from.
    EXPECT_EQ(CodableColor{red}.hashValue(), decode<CodableColor>(R"("#FF0000")").hashValue());
    EXPECT_NE(CodableColor{red}.hashValue(), CodableColor{Color::sRGB(1, 0, 0, 0.5)}.hashValue());
}

// Alpha is left out only when it is full. 0.999 * 255 = 254.7 is cut to 254, so FE is still
// written. A named colour becomes null without an error, so encoding it and reading it back loses
// the colour.
TEST(HexColorTest, WritesSixDigitsWhenOpaqueAndNullForNoColour) {
    const struct {
        HexColor value;
        std::string json;
    } cases[] = {
        {{red}, R"("#FF0000")"},
        {{Color::sRGB(1, 0, 0, 0.5)}, R"("#FF00007F")"},
        {{Color::sRGB(1, 0, 0, 0.999)}, R"("#FF0000FE")"},
        {{std::nullopt}, "null"},
        {{Color::named("labelColor")}, "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode(c.value), c.json);
}

// Text that is not a usable colour reads as no colour, unlike in CodableColor, which throws for
// it. Only a value that is neither text nor null is an error.
TEST(HexColorTest, ReadsLenientlyAndFailsOnlyOnNonText) {
    EXPECT_EQ(decode<HexColor>(R"("#FF000080")").color, Color::sRGB(1, 0, 0, 128.0 / 255));
    EXPECT_EQ(decode<HexColor>(R"(" #ff0000 ")").color, red);
    EXPECT_EQ(decode<HexColor>("null").color, std::nullopt);
    EXPECT_EQ(decode<HexColor>(R"("#F00")").color, std::nullopt);
    EXPECT_EQ(decode<HexColor>(R"("#12345G")").color, std::nullopt);
    EXPECT_EQ(decodingError([] { decode<HexColor>("42"); }).kind(), DecodingError::Kind::typeMismatch);
    EXPECT_EQ(decodingError([] { decode<HexColor>("[]"); }).kind(), DecodingError::Kind::typeMismatch);
}

TEST(HexColorTest, EqualityComparesPresenceThenColour) {
    EXPECT_EQ(HexColor{}, HexColor{});
    EXPECT_NE(HexColor{}, HexColor{red});
    EXPECT_EQ(HexColor{red}, decode<HexColor>(R"("#FF0000")"));
    EXPECT_NE(HexColor{red}, HexColor{Color::sRGB(1, 0, 0, 0.5)});
}

TEST(CodableUnitPointTest, CodesAnObjectWithXAndY) {
    EXPECT_EQ(encode(CodableUnitPoint{{0.25, 1}}), R"({"x":0.25,"y":1})");
    // Keys may come in either order and unknown ones are ignored.
    EXPECT_EQ(decode<CodableUnitPoint>(R"({"y":0.5,"x":0,"z":"ignored"})"), (CodableUnitPoint{{0, 0.5}}));
    // Coordinates beyond 1 are kept as they are, not limited to the unit square.
    EXPECT_EQ(decode<CodableUnitPoint>(R"({"x":1,"y":2})").hashValue(),
              (CodableUnitPoint{{1, 2}}).hashValue());

    const auto missing = decodingError([] { decode<CodableUnitPoint>(R"({"x":0.25})"); });
    EXPECT_EQ(missing.kind(), DecodingError::Kind::keyNotFound);
    EXPECT_EQ(missing.key().stringValue, "y");
    // Keys are case-sensitive: X does not stand in for x, so x is reported missing.
    EXPECT_EQ(decodingError([] { decode<CodableUnitPoint>(R"({"X":1,"y":2})"); }).key().stringValue, "x");
    EXPECT_EQ(decodingError([] { decode<CodableUnitPoint>(R"({"x":"a","y":2})"); }).kind(),
              DecodingError::Kind::typeMismatch);
    // A bare pair of numbers is refused; the point must be an object with keys.
    EXPECT_EQ(decodingError([] { decode<CodableUnitPoint>("[0.5,0.5]"); }).kind(),
              DecodingError::Kind::typeMismatch);
}

} // namespace
