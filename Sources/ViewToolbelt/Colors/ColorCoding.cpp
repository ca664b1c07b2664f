/*
 * Converts colours and unit points to coded values and back. Both colour wrappers share the same
 * hex text helpers and differ in how they treat a missing result: the strict one throws, the
 * lenient one uses null or no colour.
 */
#include "ViewToolbelt/Colors/ColorCoding.h"

#include "PlatformUIToolbelt/HexPlatformAgnosticColor.h"

#include "Platform/Foundation/Hasher.h"

#include <fmt/format.h>

namespace vtr {

using platform::ui::Color;

std::optional<Color> colorFromHexString(std::optional<std::string_view> hexString) {
    const auto parsed = parseHexString(hexString);
    if (!parsed)
        return std::nullopt;
    // Moves one byte of the packed number to the bottom, masks it and scales it to [0, 1]. For
    // 0xFF8000, shift 16 gives 255 / 255 = 1, shift 8 gives 128 / 255 ≈ 0.502 and shift 0 gives 0.
    // Opacity is parsed separately.
    const auto channel = [&](int shift) { return static_cast<double>((parsed->hex >> shift) & 0xFF) / 255; };
    return Color::sRGB(channel(16), channel(8), channel(0), parsed->opacity);
}

std::size_t colorHashValue(const Color& color) {
    return platform::hashValues(color.space(), color.components(), color.name());
}

namespace {

// The colour as the error's value description: its components, or its name.
std::string describe(const Color& color) {
    if (const auto components = color.components())
        return fmt::format("Color({})", fmt::join(*components, ", "));
    return "Color(" + color.name() + ")";
}

} // namespace

void CodableColor::encode(platform::coding::Encoder& encoder) const {
    auto container = encoder.singleValueContainer();
    // The false flag keeps the alpha digits even for an opaque colour; HexColor passes true to
    // drop them.
    const auto text = toHexString(color, false);
    if (!text)
        throw platform::coding::EncodingError::invalidValue(
            describe(color), {container.codingPath(), "Unable to convert color to hex string", {}});
    container.encode(*text);
}

CodableColor CodableColor::decode(const platform::coding::Decoder& decoder) {
    const auto text = decoder.singleValueContainer().decode<std::string>();
    auto color = colorFromHexString(text);
    if (!color)
        throw decoder.dataCorrupted("Invalid color hex string");
    return {std::move(*color)};
}

void HexColor::encode(platform::coding::Encoder& encoder) const {
    auto container = encoder.singleValueContainer();
    const auto text = color ? toHexString(*color, true) : std::nullopt;
    container.encode(text);
}

HexColor HexColor::decode(const platform::coding::Decoder& decoder) {
    const auto container = decoder.singleValueContainer();
    // Null must be tested before the string is read, because reading null as a string is an error.
    if (container.decodeNil())
        return {};
    // Malformed text is not kept: it becomes no colour, so encoding the result again writes null.
    return {colorFromHexString(container.decode<std::string>())};
}

std::size_t CodableUnitPoint::hashValue() const {
    return platform::hashValues(unitPoint.x, unitPoint.y);
}

void CodableUnitPoint::encode(platform::coding::Encoder& encoder) const {
    auto container = encoder.container();
    container.encode("x", unitPoint.x);
    container.encode("y", unitPoint.y);
}

CodableUnitPoint CodableUnitPoint::decode(const platform::coding::Decoder& decoder) {
    const auto container = decoder.container();
    // Both reads throw on failure, so no half-filled point is returned.
    const double x = container.decode<double>("x");
    const double y = container.decode<double>("y");
    return {{x, y}};
}

} // namespace vtr
