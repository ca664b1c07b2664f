/*
 * Takes colours from hex text to numbers and back, first through the free parser and printer and
 * then through the JSON form of the colour value. Parsing wants six or eight digits and reads a
 * last pair as alpha; printing scales each component to 0...255, truncates it and can leave out an
 * opaque alpha. The JSON form combines the two, with null standing for no colour.
 */
#include "PlatformUIToolbelt/HexPlatformAgnosticColor.h"

#include "Platform/Coding/JSON.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using platform::ui::Color;
using vtr::HexPlatformAgnosticColor;
using vtr::ParsedHexColor;
using vtr::parseHexString;
using vtr::toHexString;

TEST(HexColorParserTest, ReadsSixOrEightDigitsAfterTrimmingAndDroppingNumberSigns) {
    // Digits are counted once the outer white space and the number signs are gone. "#0x1234",
    // "+12345" and "#-12345" then have six characters, as a colour should, but hold one that a
    // lenient number parser might take for a prefix or a sign. In "#12 456" the space is inside,
    // where trimming does not reach. FF000080 splits into the colour FF0000 and the alpha 0x80 =
    // 128, or 128 / 255.
    const struct {
        std::optional<std::string> text;
        std::optional<ParsedHexColor> parsed;
    } cases[] = {
        {"#FFFFFF", ParsedHexColor{0xFFFFFF, 1.0}},
        {"  #00ff00\n", ParsedHexColor{0x00FF00, 1.0}},
        {"FF000080", ParsedHexColor{0xFF0000, 128.0 / 255}},
        {"#12#34#56", ParsedHexColor{0x123456, 1.0}},
        {"\u00A0\t#aBcDeF\u2028", ParsedHexColor{0xABCDEF, 1.0}}, // Unicode white space
        {"#00000000", ParsedHexColor{0, 0.0}},
        {"#FFF", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
        {"#GGGGGG", std::nullopt},
        {"#12ZZZZ", std::nullopt},
        {"#0x1234", std::nullopt},
        {"#1234567", std::nullopt},
        {"#123456789", std::nullopt},
        {"#12 456", std::nullopt},
        {"+12345", std::nullopt},
        {"#-12345", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseHexString(c.text), c.parsed) << c.text.value_or("(absent)");
}

TEST(HexColorPrinterTest, TruncatesClampsAndOmitsAnOpaqueAlphaOnlyWhenAsked) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Truncation decides these texts: 0.5 × 255 = 127.5 gives 7F and 0.25 × 255 = 63.75 gives 3F.
    // An alpha of 0.999 gives 254.745, so FE, and is printed even when an opaque alpha may go. An
    // alpha of 1.5 clamps to 1 first and then counts as opaque. An infinite component yields no
    // text although clamping could bring it into range.
    const struct {
        Color color;
        bool omit;
        std::optional<std::string> text;
    } cases[] = {
        {Color::sRGB(1, 0, 0), true, "#FF0000"},
        {Color::sRGB(1, 0, 0), false, "#FF0000FF"},
        {Color::sRGB(1, 0, 0, 0.5), true, "#FF00007F"},
        {Color::sRGB(1, 0, 0, 0.5), false, "#FF00007F"},
        {Color::sRGB(1, 0, 0, 0.999), true, "#FF0000FE"},
        {Color::sRGB(0.5, 0.25, 0.999), false, "#7F3FFEFF"},
        {Color::grey(0.5), true, "#7F7F7F"},
        {Color::grey(1, 0.2), false, "#FFFFFF33"},
        {Color::sRGB(1.2, -0.3, 0, 1.5), false, "#FF0000FF"}, // clamped: two digits a pair
        {Color::sRGB(1.2, 0, 0, 1.5), true, "#FF0000"},
        {Color::sRGB(nan, 0, 0), false, std::nullopt},
        {Color::sRGB(0, 0, 0, std::numeric_limits<double>::infinity()), false, std::nullopt},
        {Color::named("labelColor"), false, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toHexString(c.color, c.omit), c.text) << c.text.value_or("(none)");
}

TEST(HexColorPrinterTest, ComponentsComeFromSRGBOrGrey) {
    // The one grey level is repeated for red, green and blue, and its alpha is kept.
    EXPECT_EQ(vtr::rgba(Color::grey(0.25, 0.75)), (vtr::RGBA{0.25, 0.25, 0.25, 0.75}));
    EXPECT_EQ(vtr::rgba(Color::sRGB(0.1, 0.2, 0.3, 0.4)), (vtr::RGBA{0.1, 0.2, 0.3, 0.4}));
    EXPECT_EQ(vtr::rgba(Color::named("controlAccentColor")), std::nullopt);
}

std::string encode(const HexPlatformAgnosticColor& color) {
    return platform::coding::JSONEncoder().encode(color);
}
HexPlatformAgnosticColor decode(const std::string& json) {
    return platform::coding::JSONDecoder().decode<HexPlatformAgnosticColor>(json);
}

TEST(HexPlatformAgnosticColorTest, DecodesChannelsAndEncodesTheSameText) {
    const auto color = decode(R"("#11223344")");
    ASSERT_TRUE(color.color);
    // Channels stay on the scale 0...255 (0x11 = 17, 0x22 = 34, 0x33 = 51), while alpha becomes a
    // fraction: 0x44 = 68, so 68 / 255.
    EXPECT_EQ(*color.color, (HexPlatformAgnosticColor::RGBAComponents{17, 34, 51, 68.0 / 255}));
    EXPECT_EQ(encode(color), R"("#11223344")");
    // Output is normalised: a full alpha is dropped and the digits come out in upper case.
    EXPECT_EQ(encode(decode(R"("#112233FF")")), R"("#112233")");
    EXPECT_EQ(encode(decode(R"("#aabbcc")")), R"("#AABBCC")");
}

TEST(HexPlatformAgnosticColorTest, EveryAlphaPairSurvivesDecodeAndEncode) {
    // Since printing truncates, an alpha that came back a hair under its pair would print one
    // less: 80 must pass through 128 / 255 without turning into 7F. The loop stops before 255
    // because FF is left out of the output, as the check after it shows.
    for (int alpha = 0; alpha < 255; ++alpha) {
        const std::string text = fmt::format(R"("#0A0B0C{:02X}")", alpha);
        EXPECT_EQ(encode(decode(text)), text);
    }
    EXPECT_EQ(encode(decode(R"("#0A0B0CFF")")), R"("#0A0B0C")");
}

TEST(HexPlatformAgnosticColorTest, NullAndBadTextAreNoColourAndOtherValuesFail) {
    EXPECT_EQ(decode("null"), HexPlatformAgnosticColor{});
    EXPECT_EQ(decode(R"("not a colour")"), HexPlatformAgnosticColor{});
    EXPECT_EQ(encode(HexPlatformAgnosticColor{}), "null");
    // Black is a colour and must stay distinct from no colour, though its channels are all zero.
    EXPECT_NE(decode(R"("#000000")"), HexPlatformAgnosticColor{});
    // Text that is no colour is tolerated, but JSON of another type is an error of the caller's
    // data and must surface as a type mismatch.
    for (const std::string json : {"42", "true", "{}", "[]"}) {
        try {
            decode(json);
            ADD_FAILURE() << json << " decoded";
        } catch (const platform::coding::DecodingError& error) {
            EXPECT_EQ(error.kind(), platform::coding::DecodingError::Kind::typeMismatch) << json;
        }
    }
}

TEST(HexPlatformAgnosticColorTest, ChannelsOutOfRangeStillPrintTwoDigits) {
    // 300 clamps to FF, -4 to 00 and 16 is 10; the alpha 2.0 clamps to 1 and is omitted. Without
    // the clamp, 300 would print as the three digits 12C.
    const HexPlatformAgnosticColor color{HexPlatformAgnosticColor::RGBAComponents{300, -4, 16, 2.0}};
    EXPECT_EQ(encode(color), R"("#FF0010")");
    EXPECT_EQ(
        encode(HexPlatformAgnosticColor{HexPlatformAgnosticColor::RGBAComponents{1, 2, 3, std::nan("")}}),
        "null");
}

TEST(HexPlatformAgnosticColorTest, EqualValuesHashAlike) {
    // The hash follows the decoded numbers, so the case of the digits and the number sign play no
    // part.
    EXPECT_EQ(decode(R"("#ABCDEF80")").hashValue(), decode(R"("abcdef80")").hashValue());
    EXPECT_NE(decode(R"("#ABCDEF80")").hashValue(), decode(R"("#ABCDEF81")").hashValue());
}

} // namespace
