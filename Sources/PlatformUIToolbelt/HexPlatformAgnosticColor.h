#pragma once

#include "Platform/Coding/Codable.h"
#include "Platform/UI/Graphics/Color.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vtr {

/// A colour's red, green, blue and alpha in sRGB terms.
struct RGBA {
    platform::ui::Float r = 0;
    platform::ui::Float g = 0;
    platform::ui::Float b = 0;
    platform::ui::Float a = 0;
    friend bool operator==(const RGBA&, const RGBA&) = default;
};

/// The colour's components: a grey level and alpha give (grey, grey, grey, alpha), four or more
/// components give the first four, anything else (a colour known only by name) none.
std::optional<RGBA> rgba(const platform::ui::Color& color);

/// Hexadecimal colour text read: `hex` holds 0xRRGGBB, `opacity` the alpha in [0, 1].
struct ParsedHexColor {
    std::int64_t hex = 0;
    double opacity = 1;
    friend bool operator==(const ParsedHexColor&, const ParsedHexColor&) = default;
};

/// Reads #RRGGBB and #RRGGBBAA in either letter case: white space is trimmed from both ends and
/// every "#" removed; the rest must be exactly 6 or 8 hexadecimal digits (8: the low byte is the
/// alpha, AA / 255; 6: opaque). Anything else, and no text, gives none.
std::optional<ParsedHexColor> parseHexString(std::optional<std::string_view> text);

/// The colour as "#RRGGBBAA", each pair the component × 255 truncated (0.5 gives 7F); with
/// `omittingAlphaIfOpaque`, "#RRGGBB" when the alpha pair would be FF. Components and alpha are
/// clamped to [0, 1] first, so every text has two digits a pair; a colour without components, or
/// with a component that is not finite, has no text.
std::optional<std::string> toHexString(const platform::ui::Color& color, bool omittingAlphaIfOpaque);

/// A colour carried through coding as hexadecimal text, or no colour (JSON null). Bad text decodes
/// as no colour; a value that is neither null nor text is a decoding error.
struct HexPlatformAgnosticColor {
    /// The colour as whole channel values and an opacity, as the text holds it.
    struct RGBAComponents {
        std::int64_t red = 0;   // 0...255
        std::int64_t green = 0; // 0...255
        std::int64_t blue = 0;  // 0...255
        double opacity = 1;     // 0...1
        friend bool operator==(const RGBAComponents&, const RGBAComponents&) = default;
    };

    std::optional<RGBAComponents> color;

    friend bool operator==(const HexPlatformAgnosticColor&, const HexPlatformAgnosticColor&) = default;
    std::size_t hashValue() const;

    /// Null, or "#RRGGBB" for an opaque colour and "#RRGGBBAA" otherwise (channels clamped to 0...255).
    void encode(platform::coding::Encoder& encoder) const;
    static HexPlatformAgnosticColor decode(const platform::coding::Decoder& decoder);
};

} // namespace vtr
