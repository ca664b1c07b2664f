#pragma once

#include "Platform/UI/Graphics/Image.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace imagingtests {

inline std::vector<std::uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

/// A one-pixel GIF whose pixel is `red`, `green`, `blue` (a two-entry palette, index 0 drawn).
inline std::vector<std::uint8_t> onePixelGIF(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    std::vector<std::uint8_t> gif = bytes("GIF89a");
    const std::uint8_t rest[] = {1, 0, 1, 0, 0x80, 0, 0, red, green, blue, 0,    0,    0, 0x2C, 0,
                                 0, 0, 0, 1, 0,    1, 0, 0,   2,     2,    0x44, 0x01, 0, 0x3B};
    gif.insert(gif.end(), std::begin(rest), std::end(rest));
    return gif;
}

/// The RGBA of the pixel at (x, y).
inline std::vector<std::uint8_t> pixelAt(const platform::ui::Image& image, std::size_t x, std::size_t y) {
    const auto* p = image.pixels().data() + (y * image.pixelWidth() + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

/// An image of one colour.
inline platform::ui::Image filled(std::size_t width, std::size_t height, std::vector<std::uint8_t> rgba) {
    std::vector<std::uint8_t> pixels;
    for (std::size_t i = 0; i < width * height; ++i)
        pixels.insert(pixels.end(), rgba.begin(), rgba.end());
    return platform::ui::Image(width, height, std::move(pixels));
}

} // namespace imagingtests
