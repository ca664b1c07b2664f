#pragma once

#include "Platform/Concurrency/Executor.h"
#include "Platform/UI/Graphics/Color.h"
#include "Platform/UI/Graphics/Image.h"

#include <optional>

namespace vtr {

/// A closed range of HSB values (0...1); a value equal to a bound lies inside.
struct ClosedRange {
    platform::ui::Float lowerBound = 0;
    platform::ui::Float upperBound = 1;
    friend bool operator==(const ClosedRange&, const ClosedRange&) = default;
};

/// Hue, saturation and brightness of an RGB colour, each in 0...1.
struct HSB {
    platform::ui::Float hue = 0;
    platform::ui::Float saturation = 0;
    platform::ui::Float brightness = 0;
};
HSB hsb(platform::ui::Float red, platform::ui::Float green, platform::ui::Float blue);
/// The opaque sRGB colour of hue, saturation and brightness.
platform::ui::Color colorFromHSB(const HSB& value);

/// One colour that stands for the image: the mean of its pixels' premultiplied red, green and
/// blue (so transparent pixels count as black), each rounded to 8 bits, at alpha 1. With a range,
/// a brightness or saturation outside it is clamped to it and the colour rebuilt from hue,
/// saturation and brightness; when every value lies inside its range the mean comes back as it
/// is. An empty image has none. Runs on the calling thread.
std::optional<platform::ui::Color>
computeDominantColor(const platform::ui::Image& image,
                     std::optional<ClosedRange> brightnessRange = std::nullopt,
                     std::optional<ClosedRange> saturationRange = std::nullopt);

/// `computeDominantColor` on the shared concurrent executor, away from the caller's queue.
platform::Awaitable<std::optional<platform::ui::Color>>
dominantColor(platform::ui::Image image, std::optional<ClosedRange> brightnessRange = std::nullopt,
              std::optional<ClosedRange> saturationRange = std::nullopt);

} // namespace vtr
