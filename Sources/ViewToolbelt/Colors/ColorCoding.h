#pragma once

#include "Platform/Coding/Codable.h"
#include "Platform/UI/Geometry/Geometry.h"
#include "Platform/UI/Graphics/Color.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace vtr {

/// The sRGB colour that hexadecimal text names (#RRGGBB opaque, #RRGGBBAA with alpha AA / 255;
/// see `parseHexString`), or none for text that is no colour and for no text.
std::optional<platform::ui::Color> colorFromHexString(std::optional<std::string_view> hexString);

/// Hashes a colour by what its equality compares: its space, components and name.
std::size_t colorHashValue(const platform::ui::Color& color);

/// A colour coded strictly as "#RRGGBBAA". Encoding a colour without components (one known only
/// by name) is an invalid-value error "Unable to convert color to hex string"; decoding text that
/// is no colour is a data-corrupted error "Invalid color hex string", a non-string value a type
/// mismatch and null a missing value.
struct CodableColor {
    platform::ui::Color color;

    friend bool operator==(const CodableColor&, const CodableColor&) = default;
    std::size_t hashValue() const { return colorHashValue(color); }

    void encode(platform::coding::Encoder& encoder) const;
    static CodableColor decode(const platform::coding::Decoder& decoder);
};

/// A colour coded leniently: "#RRGGBB" when opaque, "#RRGGBBAA" otherwise, null for no colour or
/// one that has no text. Text that is no colour decodes as no colour; only a value that is neither
/// null nor text fails (type mismatch).
struct HexColor {
    std::optional<platform::ui::Color> color;

    friend bool operator==(const HexColor&, const HexColor&) = default;

    void encode(platform::coding::Encoder& encoder) const;
    static HexColor decode(const platform::coding::Decoder& decoder);
};

/// A unit point coded as an object with the numbers "x" and "y", both required.
struct CodableUnitPoint {
    platform::ui::UnitPoint unitPoint;

    friend bool operator==(const CodableUnitPoint&, const CodableUnitPoint&) = default;
    std::size_t hashValue() const;

    void encode(platform::coding::Encoder& encoder) const;
    static CodableUnitPoint decode(const platform::coding::Decoder& decoder);
};

} // namespace vtr
