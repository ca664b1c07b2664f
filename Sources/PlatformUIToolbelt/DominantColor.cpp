/*
 * Averages an image's pixels into one opaque colour and, when ranges are given, pulls its
 * brightness and saturation into them. The mean goes through `hsb`, is clamped there, and comes
 * back through `colorFromHSB` only if a component moved. The asynchronous entry point runs the
 * same computation in a spawned task, and no state is kept between calls.
 */
#include "PlatformUIToolbelt/DominantColor.h"

#include "Platform/Concurrency/Task.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vtr {

using platform::ui::Color;
using platform::ui::Float;

// The largest channel picks the hue formula. For (1, 0, 0.5) red leads with chroma 1, so hue is
// -0.5 / 6 ≈ -0.083, which wraps to 0.917.
HSB hsb(Float red, Float green, Float blue) {
    const Float maximum = std::max({red, green, blue});
    const Float minimum = std::min({red, green, blue});
    const Float chroma = maximum - minimum;
    HSB result;
    result.brightness = maximum;
    // Black has maximum 0, and the test avoids dividing 0 by 0.
    result.saturation = maximum > 0 ? chroma / maximum : 0;
    // A grey has no chroma and keeps hue 0, so a saturation raised later by a range tints it red.
    if (chroma > 0) {
        Float hue;
        if (maximum == red)
            hue = std::fmod((green - blue) / chroma, 6.0);
        else if (maximum == green)
            hue = (blue - red) / chroma + 2;
        else
            hue = (red - green) / chroma + 4;
        hue /= 6;
        // `fmod` keeps the sign of green - blue, so hues between magenta and red arrive negative.
        result.hue = hue < 0 ? hue + 1 : hue;
    }
    return result;
}

Color colorFromHSB(const HSB& value) {
    const Float h = std::clamp(value.hue, 0.0, 1.0) * 6;
    const Float s = std::clamp(value.saturation, 0.0, 1.0);
    const Float v = std::clamp(value.brightness, 0.0, 1.0);
    // Hue 1 gives h = 6, and the remainder brings it back to sector 0, the same red as hue 0.
    const int sector = static_cast<int>(std::floor(h)) % 6;
    const Float f = h - std::floor(h);
    const Float p = v * (1 - s);
    const Float q = v * (1 - s * f);
    const Float t = v * (1 - s * (1 - f));
    // Hue 0.25 at full saturation and brightness gives h = 1.5, sector 1, f = 0.5, q = 0.5 and p =
    // 0, hence (0.5, 1, 0).
    switch (sector) {
    case 0:
        return Color::sRGB(v, t, p);
    case 1:
        return Color::sRGB(q, v, p);
    case 2:
        return Color::sRGB(p, v, t);
    case 3:
        return Color::sRGB(p, q, v);
    case 4:
        return Color::sRGB(t, p, v);
    default:
        return Color::sRGB(v, p, q);
    }
}

std::optional<Color> computeDominantColor(const platform::ui::Image& image,
                                          std::optional<ClosedRange> brightnessRange,
                                          std::optional<ClosedRange> saturationRange) {
    if (image.isEmpty())
        return std::nullopt;
    // Premultiplied sums in units of 1/255²: exact in 64 bits up to billions of pixels.
    std::uint64_t sums[3] = {0, 0, 0};
    const auto& pixels = image.pixels();
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        const std::uint64_t alpha = pixels[i + 3];
        for (int c = 0; c < 3; ++c)
            sums[c] += pixels[i + c] * alpha;
    }
    const double count = static_cast<double>(pixels.size() / 4);
    Float mean[3];
    // An opaque red of 200 beside a transparent pixel sums to 51000; dividing by 255 and by 2
    // pixels gives 100, stored as 100 / 255.
    for (int c = 0; c < 3; ++c)
        mean[c] = std::round(static_cast<double>(sums[c]) / 255.0 / count) / 255.0;
    const Color average = Color::sRGB(mean[0], mean[1], mean[2], 1.0);
    if (!brightnessRange && !saturationRange)
        return average;

    HSB value = hsb(mean[0], mean[1], mean[2]);
    bool clamped = false;
    const auto clampInto = [&clamped](Float& component, const std::optional<ClosedRange>& range) {
        if (!range)
            return;
        const Float inside = component < range->lowerBound   ? range->lowerBound
                             : component > range->upperBound ? range->upperBound
                                                             : component;
        clamped = clamped || inside != component;
        component = inside;
    };
    clampInto(value.brightness, brightnessRange);
    clampInto(value.saturation, saturationRange);
    return clamped ? colorFromHSB(value) : average;
}

platform::Awaitable<std::optional<Color>> dominantColor(platform::ui::Image image,
                                                        std::optional<ClosedRange> brightnessRange,
                                                        std::optional<ClosedRange> saturationRange) {
    // The closure owns the image, so the pixels outlive the caller's copy while the task runs.
    auto task = platform::Task<std::optional<Color>>::spawn(
        [image = std::move(image), brightnessRange,
         saturationRange]() -> platform::Awaitable<std::optional<Color>> {
            co_return computeDominantColor(image, brightnessRange, saturationRange);
        });
    co_return co_await task.value();
}

} // namespace vtr
