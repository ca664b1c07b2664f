/*
 * Builds images of a few RGBA pixels by hand and checks the single opaque colour computed from
 * them, component by component, within 1e-9. The colour is the mean of the premultiplied pixels;
 * an optional brightness range and an optional saturation range, in that order, may then clamp it
 * through a trip to HSB and back. The later tests take the HSB conversion by itself, an image
 * without pixels, and the coroutine form run from a spawned task.
 */
#include "PlatformUIToolbelt/DominantColor.h"

#include "Platform/Concurrency/Task.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using platform::ui::Color;
using platform::ui::Image;
using vtr::ClosedRange;
using vtr::computeDominantColor;

// The bytes run red, green, blue, alpha, so `rgba` needs width × height × 4 of them: 16 for a 2 ×
// 2 image.
Image fromPixels(std::size_t width, std::size_t height, std::vector<std::uint8_t> rgba) {
    return Image(width, height, std::move(rgba));
}

// A missing colour becomes an empty list, so that the size check in expectComponents reports it
// instead of a dereferenced nullopt.
std::vector<double> components(const std::optional<Color>& color) {
    return color ? *color->components() : std::vector<double>{};
}

void expectComponents(const std::optional<Color>& color, std::vector<double> expected) {
    const auto actual = components(color);
    // The fatal check guards the indexing below. It leaves only this helper, so the calling test
    // goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-9) << "component " << i;
}

TEST(DominantColorTest, IsTheMeanOfPremultipliedPixelsAtFullAlpha) {
    // Red, blue, half-transparent white and a transparent green that counts as black.
    const auto image = fromPixels(2, 2, {255, 0, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128, 0, 255, 0, 0});
    // Red: (255 + 0 + 128 + 0) / 4 = 95.75 → 96; green: 128 / 4 = 32; blue: (255 + 128) / 4 = 95.75 → 96.
    expectComponents(computeDominantColor(image), {96.0 / 255, 32.0 / 255, 96.0 / 255, 1.0});
}

TEST(DominantColorTest, ATransparentImageIsBlackAndARangeLiftsItsBrightness) {
    const auto clear = Image::blank(3, 3);
    expectComponents(computeDominantColor(clear), {0, 0, 0, 1});
    // HSB (0, 0, 0.2): a grey of 0.2.
    expectComponents(computeDominantColor(clear, ClosedRange{0.2, 0.8}), {0.2, 0.2, 0.2, 1});
}

TEST(DominantColorTest, ValuesInsideTheirRangesKeepTheMeanUnchanged) {
    // (128, 64, 64): brightness 0.502, saturation 0.5.
    const auto image = fromPixels(1, 1, {128, 64, 64, 255});
    const std::vector<double> mean = {128.0 / 255, 64.0 / 255, 64.0 / 255, 1};
    expectComponents(computeDominantColor(image, ClosedRange{0.2, 0.8}, ClosedRange{0.2, 0.8}), mean);
    // A bound equal to the value counts as inside.
    expectComponents(computeDominantColor(image, ClosedRange{128.0 / 255, 1}, ClosedRange{0, 0.5}), mean);
}

TEST(DominantColorTest, ClampedValuesRebuildTheColourFromHueSaturationAndBrightness) {
    const auto image = fromPixels(1, 1, {255, 0, 0, 255}); // HSB (0, 1, 1)
    // Brightness drops from 1 to 0.5 while hue 0 and saturation 1 stay, which halves red and
    // leaves the other channels at 0.
    expectComponents(computeDominantColor(image, ClosedRange{0, 0.5}), {0.5, 0, 0, 1});
    // Saturation falls to 0.25 at brightness 1, so the two weaker channels rise to 1 × (1 - 0.25)
    // = 0.75.
    expectComponents(computeDominantColor(image, std::nullopt, ClosedRange{0, 0.25}), {1, 0.75, 0.75, 1});
    // Blue (hue 2/3) at saturation 0.5 and brightness 0.6.
    const auto blue = fromPixels(1, 1, {0, 0, 255, 255});
    // Both bounds apply at once: blue is the brightness 0.6, and red and green are 0.6 × (1 - 0.5)
    // = 0.3.
    expectComponents(computeDominantColor(blue, ClosedRange{0.2, 0.6}, ClosedRange{0.2, 0.5}),
                     {0.3, 0.3, 0.6, 1});
}

TEST(DominantColorTest, HSBConversionRoundTrips) {
    // The first six colours sit on the borders between hue sectors, where channels tie. In the
    // last, red leads and blue exceeds green, so (0.1 - 0.5) / 0.8 = -0.5 has to wrap round to a
    // hue of 5.5 / 6.
    for (const auto& rgb : std::vector<std::vector<double>>{{1, 0, 0},
                                                            {0, 1, 0},
                                                            {0, 0, 1},
                                                            {1, 1, 0},
                                                            {0, 1, 1},
                                                            {1, 0, 1},
                                                            {0.2, 0.4, 0.6},
                                                            {0.9, 0.1, 0.5}}) {
        const auto value = vtr::hsb(rgb[0], rgb[1], rgb[2]);
        expectComponents(vtr::colorFromHSB(value), {rgb[0], rgb[1], rgb[2], 1});
    }
}

TEST(DominantColorTest, AnEmptyImageHasNone) {
    EXPECT_FALSE(computeDominantColor(Image()));
}

TEST(DominantColorTest, TheAsynchronousFormRunsOffTheCallersThread) {
    const auto image = fromPixels(1, 1, {10, 20, 30, 255});
    const auto caller = std::this_thread::get_id();
    std::thread::id worker;
    auto task = platform::spawn([&]() -> platform::Awaitable<std::optional<Color>> {
        worker = std::this_thread::get_id();
        co_return co_await vtr::dominantColor(image);
    });
    // blockingValue() holds the test until the task is done, so `worker` is written before it is
    // read and the captured locals outlive the task's body.
    expectComponents(task.blockingValue(), {10.0 / 255, 20.0 / 255, 30.0 / 255, 1});
    EXPECT_NE(worker, caller);
}

} // namespace
