/*
 * Exercises the image codec through format sniffing, encoding to PNG and JPEG, and decoding back
 * to pixels. Pixel data built in memory is encoded, the bytes are sniffed and decoded, and the
 * result is compared exactly for PNG and within a tolerance for JPEG. Hand-made GIF and damaged
 * byte sequences go straight to the decoder, which must return an empty optional for whatever it
 * refuses.
 */
#include "ImagingFixtures.h"

#include "Platform/UI/Imaging/ImageCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace platform::ui;
using namespace imagingtests;
using namespace std::string_literals;

// Colours with every kind of alpha, transparent colour included: PNG keeps straight RGBA exactly.
Image sampleImage() {
    // Three columns by two rows, four bytes a pixel, 24 bytes in all. The third pixel is blue with
    // alpha 0: a codec that premultiplied would lose that blue, and the exact comparison would
    // show it.
    return Image(3, 2, {255, 0,   0,  255, /**/ 0,  255, 0,  128, /**/ 0,   0,   255, 0,
                        10,  200, 30, 1,   /**/ 77, 66,  55, 254, /**/ 255, 255, 255, 255});
}

TEST(ImageFormatTest, IsToldByTheFirstBytesOnly) {
    // The cut-short PNG case holds six of the eight signature bytes. The BM case needs the `s`
    // suffix, because a plain literal would end at its first zero byte.
    const struct {
        std::string data;
        std::optional<ImageFormat> format;
    } cases[] = {
        {"\x89PNG\r\n\x1a\n....", ImageFormat::png},
        {"\xFF\xD8\xFF\xE0", ImageFormat::jpeg},
        {"GIF87a..", ImageFormat::gif},
        {"GIF89a..", ImageFormat::gif},
        {"\x89PNG\r\n", std::nullopt},         // cut short
        {"BM\x36\x00\x00\x00"s, std::nullopt}, // a bitmap the codec library could read
        {"<svg xmlns='http://www.w3.org/2000/svg'/>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sniffImageFormat(bytes(c.data)), c.format) << c.data;
}

TEST(ImageCodecTest, PNGRoundTripKeepsEveryPixel) {
    const Image image = sampleImage();
    const auto png = encodePNG(image);
    ASSERT_TRUE(png);
    EXPECT_EQ(sniffImageFormat(*png), ImageFormat::png);
    const auto decoded = decodeImage(*png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixelWidth(), 3u);
    EXPECT_EQ(decoded->pixelHeight(), 2u);
    EXPECT_EQ(decoded->pixels(), image.pixels());
}

TEST(ImageCodecTest, JPEGIsOpaqueAndCloseToTheSource) {
    // One flat colour leaves little for lossy compression to disturb, so a tolerance of 4 per
    // channel is enough. Alpha is compared exactly, since JPEG stores none and the decoder has to
    // supply 255.
    const Image image = filled(16, 8, {200, 40, 90, 255});
    const auto jpeg = encodeJPEG(image, 0.9);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(sniffImageFormat(*jpeg), ImageFormat::jpeg);
    const auto decoded = decodeImage(*jpeg);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->pixelWidth(), 16u);
    ASSERT_EQ(decoded->pixelHeight(), 8u);
    const auto pixel = pixelAt(*decoded, 5, 5);
    EXPECT_NEAR(pixel[0], 200, 4);
    EXPECT_NEAR(pixel[1], 40, 4);
    EXPECT_NEAR(pixel[2], 90, 4);
    EXPECT_EQ(pixel[3], 255);
}

TEST(ImageCodecTest, JPEGQualityIsClampedAndNaNFails) {
    // Noise, so that the quality shows in the output.
    std::vector<std::uint8_t> pixels;
    // The casts wrap modulo 256, so neighbouring pixels jump: at i = 7 the red value is 259,
    // stored as 3.
    for (int i = 0; i < 32 * 32; ++i)
        pixels.insert(pixels.end(), {static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(i * 11),
                                     static_cast<std::uint8_t>(i * 101), 255});
    const Image noise(32, 32, pixels);
    const auto best = encodeJPEG(noise, 1);
    const auto worst = encodeJPEG(noise, 0);
    ASSERT_TRUE(best && worst);
    EXPECT_GT(best->size(), worst->size());
    // Values outside 0 to 1 must give the same bytes as the nearer end: 7.5 and infinity match
    // quality 1, and -3 matches quality 0. NaN has no nearer end, so it yields no encoding.
    EXPECT_EQ(encodeJPEG(noise, 7.5), best);
    EXPECT_EQ(encodeJPEG(noise, -3), worst);
    EXPECT_EQ(encodeJPEG(noise, std::numeric_limits<double>::infinity()), best);
    EXPECT_FALSE(encodeJPEG(noise, std::nan("")));
}

TEST(ImageCodecTest, AnEmptyImageHasNoEncoding) {
    EXPECT_FALSE(encodePNG(Image()));
    EXPECT_FALSE(encodeJPEG(Image(), 0.5));
    EXPECT_FALSE(encodePNG(Image::blank(0, 4)));
}

TEST(ImageCodecTest, DecodesTheFirstFrameOfAGIF) {
    const auto decoded = decodeImage(onePixelGIF(250, 20, 30));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(pixelAt(*decoded, 0, 0), (std::vector<std::uint8_t>{250, 20, 30, 255}));
}

TEST(ImageCodecTest, RefusesAnImageOverThePixelLimit) {
    const auto png = encodePNG(filled(4, 4, {1, 2, 3, 255}));
    ASSERT_TRUE(png);
    // The limit counts pixels and is inclusive: 4 x 4 is 16, which passes at 16 and fails at 15.
    EXPECT_TRUE(decodeImage(*png, 16));
    EXPECT_FALSE(decodeImage(*png, 15));
    const auto gif = onePixelGIF(1, 2, 3);
    EXPECT_TRUE(decodeImage(gif, 1));
    EXPECT_FALSE(decodeImage(gif, 0));
}

TEST(ImageCodecTest, AHugeDeclaredSizeIsRefusedFromTheHeader) {
    // A GIF whose logical screen and frame claim 65535 x 65535 (4.3 gigapixels) with one pixel of data.
    auto gif = onePixelGIF(1, 2, 3);
    // Offsets 6 and 8 hold the logical screen's width and height, 24 and 26 the frame's. Each is
    // two bytes, little-endian, so two 0xFF bytes make 65535.
    for (std::size_t offset : {6u, 8u, 24u, 26u}) {
        gif[offset] = 0xFF;
        gif[offset + 1] = 0xFF;
    }
    EXPECT_FALSE(decodeImage(gif));
}

TEST(ImageCodecTest, DamagedOrForeignDataDecodesToNothing) {
    const auto png = *encodePNG(sampleImage());
    const auto jpeg = *encodeJPEG(filled(16, 16, {9, 9, 9, 255}), 0.5);
    auto corrupted = png;
    // Starting at 16 keeps the 8-byte signature and the first chunk's length and type, so the data
    // still sniffs as PNG and the damage is left for the decoder to find.
    for (std::size_t i = 16; i < corrupted.size(); ++i)
        corrupted[i] ^= 0x5A;
    const std::vector<std::vector<std::uint8_t>> cases = {
        {},
        bytes("\x89PNG\r\n\x1a\n"),
        std::vector<std::uint8_t>(png.begin(), png.begin() + static_cast<long>(png.size() / 2)),
        std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + 20),
        corrupted,
        bytes("GIF89a\x01\x00\x01\x00"s),
        bytes(
            "BM\x3a\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00"s),
        bytes("not an image at all"),
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_FALSE(decodeImage(cases[i])) << "case " << i;
}

} // namespace
