/*
 * Checks PNG and JPEG encoding by decoding the result and comparing it with the source, and checks
 * the image differ used for that comparison. Small images are built in memory, and a helper blocks
 * on the asynchronous encoders so that ordinary assertions can follow. Failures come back as an
 * empty optional from the synchronous JPEG call and as a thrown ConversionError from the
 * asynchronous ones.
 */
#include "AppKitToolbelt/ImageDiffer.h"
#include "AppKitToolbelt/ImageEncoding.h"

#include "Platform/Concurrency/Task.h"
#include "Platform/UI/Imaging/ImageCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

namespace {

using platform::ui::Image;
using Data = std::vector<std::uint8_t>;

// Repeats the given bytes once per pixel. The caller must pass exactly four, or the buffer will
// not match the dimensions.
Image filled(std::size_t width, std::size_t height, std::vector<std::uint8_t> rgba) {
    std::vector<std::uint8_t> pixels;
    for (std::size_t i = 0; i < width * height; ++i)
        pixels.insert(pixels.end(), rgba.begin(), rgba.end());
    return Image(width, height, std::move(pixels));
}

// A gradient with partial alpha.
Image sample() {
    std::vector<std::uint8_t> pixels;
    // With i from 0 to 11 the values stay within a byte, and alpha runs from 40 to 238, so no
    // pixel is fully opaque or fully transparent.
    for (std::uint8_t i = 0; i < 12; ++i)
        pixels.insert(pixels.end(),
                      {static_cast<std::uint8_t>(i * 20), static_cast<std::uint8_t>(255 - i * 20),
                       static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(40 + i * 18)});
    return Image(4, 3, pixels);
}

// Blocks until the encoder finishes and rethrows what it throws. The lambda refers to the
// parameter, which is sound because this function does not return before the task is done.
Data await(platform::Awaitable<Data> awaitable) {
    auto task =
        platform::spawn([&]() -> platform::Awaitable<Data> { co_return co_await std::move(awaitable); });
    return task.blockingValue();
}

TEST(ImageEncodingTest, PNGOutputDecodesToTheSamePixelsWhateverIsOpaqueSays) {
    // The sample has partial alpha, so claiming it is opaque must not discard that alpha.
    const Data opaque = await(vtr::asPNGData(sample(), true));
    const Data notOpaque = await(vtr::asPNGData(sample(), false));
    EXPECT_EQ(opaque, notOpaque);
    const auto decoded = platform::ui::decodeImage(opaque);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixels(), sample().pixels());
    EXPECT_EQ(vtr::MeanAbsoluteErrorImageDiffer().difference(*decoded, sample()), 0.0);
}

TEST(ImageEncodingTest, JPEGAtAQualityDecodesCloseToTheSource) {
    const Image source = filled(16, 16, {30, 160, 220, 255});
    const auto data = vtr::jpegData(source, 0.8);
    ASSERT_TRUE(data);
    EXPECT_EQ(await(vtr::asJPEGData(source, 0.8)), *data);
    const auto decoded = platform::ui::decodeImage(*data);
    ASSERT_TRUE(decoded);
    const auto difference = vtr::MeanAbsoluteErrorImageDiffer().difference(*decoded, source);
    ASSERT_TRUE(difference);
    // JPEG is lossy, so equality would be too strict. The limit of 0.02 is about 5 of 255 levels
    // on average.
    EXPECT_LT(*difference, 0.02);
}

TEST(ImageEncodingTest, FailuresAreConversionFailed) {
    EXPECT_FALSE(vtr::jpegData(Image(), 0.5));
    EXPECT_FALSE(vtr::jpegData(sample(), std::nan("")));
    // Failures that must look identical to a caller, whatever the cause and the format.
    const struct {
        const char* why;
        std::function<platform::Awaitable<Data>()> encode;
    } cases[] = {
        {"empty image as JPEG", [] { return vtr::asJPEGData(Image(), 0.5); }},
        {"NaN quality", [] { return vtr::asJPEGData(sample(), std::nan("")); }},
        {"empty image as PNG", [] { return vtr::asPNGData(Image(), false); }},
    };
    for (const auto& c : cases) {
        try {
            await(c.encode());
            // Reached only when nothing was thrown. An exception of another type passes the
            // handler below and fails the test as well.
            ADD_FAILURE() << c.why << " encoded";
        } catch (const vtr::ConversionError& error) {
            EXPECT_EQ(error, vtr::ConversionError::failed()) << c.why;
            EXPECT_EQ(error.description(), "Image conversion failed");
        }
    }
}

TEST(ImageEncodingTest, EncodesAwayFromTheCallersThread) {
    const auto caller = std::this_thread::get_id();
    std::thread::id encoder;
    auto task = platform::spawn([&]() -> platform::Awaitable<Data> {
        encoder = std::this_thread::get_id();
        co_return co_await vtr::asPNGData(sample(), true);
    });
    // Waiting here also guarantees that the thread id has been written before it is compared.
    EXPECT_FALSE(task.blockingValue().empty());
    EXPECT_NE(encoder, caller);
}

TEST(MeanAbsoluteErrorImageDifferTest, MeasuresTheMeanColourDifference) {
    const vtr::MeanAbsoluteErrorImageDiffer differ;
    const Image black = filled(4, 4, {0, 0, 0, 255});
    const Image white = filled(4, 4, {255, 255, 255, 255});
    EXPECT_EQ(differ.difference(sample(), sample()), 0.0);
    // The result is scaled so that the largest possible difference is 1, and swapping the images
    // does not change it.
    EXPECT_EQ(differ.difference(black, white), 1.0);
    EXPECT_EQ(differ.difference(white, black), 1.0);
    // Alpha is ignored: the same colours at other alphas do not differ.
    EXPECT_EQ(differ.difference(filled(2, 2, {10, 20, 30, 0}), filled(2, 2, {10, 20, 30, 255})), 0.0);
    // Red only, in half of the pixels: the red channel averages 127.5, which rounds to 128.
    std::vector<std::uint8_t> halfRed;
    // Pixels 1 and 3 are red and the other two are black.
    for (int i = 0; i < 4; ++i)
        halfRed.insert(halfRed.end(), {static_cast<std::uint8_t>(i % 2 ? 255 : 0), 0, 0, 255});
    // The rounded channel means add up to 128 + 0 + 0, and 765 is three channels of 255, giving
    // about 0.167.
    EXPECT_DOUBLE_EQ(*differ.difference(Image(2, 2, halfRed), filled(2, 2, {0, 0, 0, 255})), 128.0 / 765);
}

TEST(MeanAbsoluteErrorImageDifferTest, ImagesOfOtherSizesOrEmptyCannotBeCompared) {
    const vtr::MeanAbsoluteErrorImageDiffer differ;
    const Image small = filled(2, 2, {0, 0, 0, 255});
    EXPECT_FALSE(differ.difference(small, filled(4, 4, {0, 0, 0, 255})));
    // One matching dimension is not enough.
    EXPECT_FALSE(differ.difference(small, filled(2, 3, {0, 0, 0, 255})));
    // The sizes agree here, but there are no pixels to average, so the result is empty and not
    // zero.
    EXPECT_FALSE(differ.difference(Image(), Image()));
    // The same points at another scale are other pixels.
    EXPECT_FALSE(differ.difference(Image::blank(2, 2, 1), Image::blank(4, 4, 2)));
}

} // namespace
