/*
 * Converts colours to and from hexadecimal text, both for direct calls and for coding. On the way
 * out, floating-point components are scaled to whole channels and printed; a stored value already
 * has whole channels, so only its opacity is scaled. On the way in, the digits are packed into one
 * integer, which `decode` splits into channels. Text that cannot be parsed ends as no colour.
 */
#include "PlatformUIToolbelt/HexPlatformAgnosticColor.h"

#include "CoreToolbelt/StringHelpers.h"

#include "Platform/Foundation/Hasher.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace vtr {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "#RRGGBB" or "#RRGGBBAA" from channel values already in 0...255.
std::string format(std::int64_t red, std::int64_t green, std::int64_t blue, std::int64_t alpha,
                   bool omittingAlphaIfOpaque) {
    // Opacity 0.999 scales to 254, so it still prints its alpha pair as FE.
    if (omittingAlphaIfOpaque && alpha >= 255)
        return fmt::format("#{:02X}{:02X}{:02X}", red, green, blue);
    return fmt::format("#{:02X}{:02X}{:02X}{:02X}", red, green, blue, alpha);
}

// A component in [0, 1] × 255, truncated toward zero: 0.5 gives 127.
std::int64_t channel(double component) {
    // The component must not be NaN: clamping leaves NaN as it is, and converting it to an integer
    // is undefined. Callers check for finite values first.
    return static_cast<std::int64_t>(std::clamp(component, 0.0, 1.0) * 255);
}

} // namespace

std::optional<RGBA> rgba(const platform::ui::Color& color) {
    const auto components = color.components();
    if (!components)
        return std::nullopt;
    const auto& c = *components;
    if (c.size() == 2)
        return RGBA{c[0], c[0], c[0], c[1]};
    // Three components fall through to none, since they carry no alpha.
    if (c.size() >= 4)
        return RGBA{c[0], c[1], c[2], c[3]};
    return std::nullopt;
}

std::optional<ParsedHexColor> parseHexString(std::optional<std::string_view> text) {
    if (!text)
        return std::nullopt;
    std::string cleaned;
    // Every "#" goes before the length is checked, so "12#34#56" reads like "123456".
    for (char c : trimmingWhitespace(*text))
        if (c != '#')
            cleaned += c;
    if (cleaned.size() != 6 && cleaned.size() != 8)
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : cleaned) {
        const int digit = hexDigit(c);
        if (digit < 0)
            return std::nullopt;
        // Each digit shifts the earlier ones up four bits: "1A" gives 1, then 26. At most eight
        // digits get here, so the value fits in 32 bits and stays positive.
        value = value << 4 | digit;
    }
    // "FF000080" splits into hex 0xFF0000 and opacity 128 / 255, about 0.502.
    if (cleaned.size() == 8)
        return ParsedHexColor{value >> 8, static_cast<double>(value & 0xFF) / 255};
    return ParsedHexColor{value, 1.0};
}

std::optional<std::string> toHexString(const platform::ui::Color& color, bool omittingAlphaIfOpaque) {
    const auto c = rgba(color);
    if (!c || !std::isfinite(c->r) || !std::isfinite(c->g) || !std::isfinite(c->b) || !std::isfinite(c->a))
        return std::nullopt;
    return format(channel(c->r), channel(c->g), channel(c->b), channel(c->a), omittingAlphaIfOpaque);
}

std::size_t HexPlatformAgnosticColor::hashValue() const {
    platform::Hasher hasher;
    // Presence is hashed first, then the same four fields that equality compares.
    hasher.combineWord(color.has_value());
    if (color) {
        hasher.combineWord(static_cast<std::size_t>(color->red));
        hasher.combineWord(static_cast<std::size_t>(color->green));
        hasher.combineWord(static_cast<std::size_t>(color->blue));
        hasher.combine(color->opacity);
    }
    return hasher.finalize();
}

void HexPlatformAgnosticColor::encode(platform::coding::Encoder& encoder) const {
    auto container = encoder.singleValueContainer();
    // A non-finite opacity is written as null, so the channels are lost on reading back.
    if (!color || !std::isfinite(color->opacity)) {
        container.encodeNil();
        return;
    }
    // The fields accept any integer; an unclamped 300 would print as three digits, 12C, and break
    // the pair layout.
    const auto clamped = [](std::int64_t value) { return std::clamp<std::int64_t>(value, 0, 255); };
    container.encode(format(clamped(color->red), clamped(color->green), clamped(color->blue),
                            channel(color->opacity), true));
}

HexPlatformAgnosticColor HexPlatformAgnosticColor::decode(const platform::coding::Decoder& decoder) {
    const auto container = decoder.singleValueContainer();
    if (container.decodeNil())
        return {};
    const auto parsed = parseHexString(container.decode<std::string>());
    if (!parsed)
        return {};
    // 0x336699 gives 0x33, 0x66 and 0x99, that is 51, 102 and 153.
    return {RGBAComponents{(parsed->hex >> 16) & 0xFF, (parsed->hex >> 8) & 0xFF, parsed->hex & 0xFF,
                           parsed->opacity}};
}

} // namespace vtr
