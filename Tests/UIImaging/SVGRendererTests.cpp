/*
 * Checks how SVG markup becomes an image: output size, placement, alpha, refusals, and the rule
 * that nothing outside the markup is loaded. Small documents built from string pieces go through
 * the static render call with a scale and an optional size in points, and single pixels of the
 * result are inspected. The tests on references use real bait: a loopback server that counts
 * requests and files in a temporary directory, which would show up as drawn pixels or counted
 * requests if they were followed.
 */
#include "../Support/HTTPServerThread.h"
#include "../Support/TemporaryDirectory.h"
#include "ImagingFixtures.h"

#include "Platform/UI/Imaging/ImageCodec.h"
#include "Platform/UI/Imaging/SVGRenderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>

namespace {

using namespace platform::ui;
using namespace imagingtests;

// The root has no width or height, and the rectangle is given in percentages, so the red area
// shows exactly which viewport the renderer chose.
const std::string unsizedRed = R"(<svg xmlns="http://www.w3.org/2000/svg">)"
                               R"(<rect width="100%" height="100%" fill="#FF0000"/></svg>)";

// The same red rectangle with the root's own size fixed at `side` by `side` points, to tell a
// document's size from a requested one.
std::string sizedRed(int side) {
    const auto s = std::to_string(side);
    return R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" + s + R"(" height=")" + s + R"(">)" +
           R"(<rect width=")" + s + R"(" height=")" + s + R"(" fill="#FF0000"/></svg>)";
}

// Exact equality suits only flat areas away from blended edges, which is where the tests sample.
bool isOpaqueRed(const std::vector<std::uint8_t>& pixel) {
    return pixel == std::vector<std::uint8_t>{255, 0, 0, 255};
}

TEST(SVGRendererTest, SizesTheOutputFromTheRequestOrTheDocument) {
    // Pixels are points times scale, rounded up: 10.2 points at scale 3 is 30.6, so 31 pixels,
    // while 10 points give 30. In the last case one inch is 96 points, and 50% is taken of the
    // 48-point default, giving 24.
    const struct {
        std::string markup;
        Float scale;
        std::optional<Size> size;
        std::size_t pixelWidth, pixelHeight;
    } cases[] = {
        {unsizedRed, 2, std::nullopt, 96, 96}, // no size anywhere: 48 x 48 points
        {unsizedRed, 1, Size{30, 20}, 30, 20}, // the root takes the requested size
        {sizedRed(24), 2, std::nullopt, 48, 48},
        {sizedRed(24), 1, Size{40, 30}, 40, 30}, // framed to the request, not scaled
        {unsizedRed, 3, Size{10.2, 10}, 31, 30}, // pixels rounded up
        {R"(<svg xmlns="http://www.w3.org/2000/svg" width="1in" height="50%"/>)", 1, std::nullopt, 96, 24},
    };
    for (const auto& c : cases) {
        const auto image = SVGRenderer::render(c.markup, c.scale, c.size);
        ASSERT_TRUE(image) << c.markup;
        EXPECT_EQ(image->pixelWidth(), c.pixelWidth) << c.markup;
        EXPECT_EQ(image->pixelHeight(), c.pixelHeight) << c.markup;
        EXPECT_EQ(image->scale(), c.scale);
    }
}

TEST(SVGRendererTest, AnUnsizedRootFillsTheWholeOutput) {
    const auto image = SVGRenderer::render(unsizedRed, 2, std::nullopt);
    ASSERT_TRUE(image);
    // 48 points at scale 2 make 96 pixels, so 95 is the last valid index on both axes and the
    // first two samples are opposite corners. The leading `std::pair` fixes the element type for
    // the braced pairs after it.
    for (auto [x, y] : {std::pair{0u, 0u}, {95u, 95u}, {48u, 10u}})
        EXPECT_TRUE(isOpaqueRed(pixelAt(*image, x, y))) << x << "," << y;
}

TEST(SVGRendererTest, AnOwnSizeIsCentredInTheRequestedFrameAtItsOwnScale) {
    const auto image = SVGRenderer::render(sizedRed(24), 1, Size{48, 48});
    ASSERT_TRUE(image);
    // 24 x 24 of red from (12, 12) to (36, 36); transparent around it.
    EXPECT_TRUE(isOpaqueRed(pixelAt(*image, 12, 12)));
    EXPECT_TRUE(isOpaqueRed(pixelAt(*image, 35, 35)));
    // The margin is (48 - 24) / 2 = 12, so red covers indexes 12 to 35. The first four samples lie
    // one pixel outside the left, top, right and bottom edges, which catches a shift or a scaling
    // of even one pixel.
    for (auto [x, y] : {std::pair{11u, 12u}, {12u, 11u}, {36u, 35u}, {35u, 36u}, {0u, 0u}, {47u, 47u}})
        EXPECT_EQ(pixelAt(*image, x, y)[3], 0) << x << "," << y;
}

TEST(SVGRendererTest, HalfTransparentFillComesBackAsStraightAlpha) {
    // At half opacity a premultiplied red channel would be about 0x1A instead of 0x33. The
    // tolerance of 2 allows for rounding on the way back to straight alpha, but not for leaving
    // that step out.
    const auto image =
        SVGRenderer::render(R"(<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2">)"
                            R"(<rect width="2" height="2" fill="#336699" fill-opacity="0.5"/></svg>)",
                            1, std::nullopt);
    ASSERT_TRUE(image);
    const auto pixel = pixelAt(*image, 1, 1);
    EXPECT_NEAR(pixel[0], 0x33, 2);
    EXPECT_NEAR(pixel[1], 0x66, 2);
    EXPECT_NEAR(pixel[2], 0x99, 2);
    EXPECT_NEAR(pixel[3], 128, 1);
}

TEST(SVGRendererTest, RefusesWhatItCannotOrMustNotDraw) {
    std::string oversized = unsizedRed;
    // `</svg>` is six characters long, so the comment lands just inside the root's end tag. The
    // markup stays well formed and drawable, which leaves its length as the only reason to refuse
    // it.
    oversized.insert(oversized.size() - 6,
                     "<!--" + std::string(SVGRenderer::maximumMarkupBytes, 'x') + "-->");
    // The pixel limit applies after scaling: 2048.5 points at scale 2 are 4097 pixels, one too
    // many. The own size of 100000 shows that the limit also holds when no size is requested.
    const struct {
        std::string why;
        std::string markup;
        Float scale;
        std::optional<Size> size;
    } cases[] = {
        {"empty markup", "", 1, std::nullopt},
        {"not XML", "<svg", 1, std::nullopt},
        {"not SVG", "hello", 1, std::nullopt},
        {"markup over 1 MiB", oversized, 1, std::nullopt},
        {"wider than 4096 pixels", unsizedRed, 1, Size{4097, 1}},
        {"taller than 4096 pixels at scale 2", unsizedRed, 2, Size{1, 2048.5}},
        {"a huge own size", sizedRed(100000), 1, std::nullopt},
        {"zero scale", unsizedRed, 0, std::nullopt},
        {"NaN scale", unsizedRed, std::nan(""), std::nullopt},
        {"negative size", unsizedRed, 1, Size{-4, 4}},
        {"zero size", unsizedRed, 1, Size{0, 4}},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(SVGRenderer::render(c.markup, c.scale, c.size)) << c.why;
    // Exactly 4096 pixels is still accepted, so the refusal of 4097 above is the true boundary.
    EXPECT_TRUE(SVGRenderer::render(unsizedRed, 1, Size{4096, 1}));
}

TEST(SVGRendererTest, LoadsNothingFromOutsideTheMarkup) {
    httplib::Server server;
    std::atomic<int> requests{0};
    // The count is atomic because the logger runs on the server's side while the test thread reads
    // it at the end.
    server.set_logger([&](const httplib::Request&, const httplib::Response&) { ++requests; });
    const auto png = *encodePNG(filled(4, 4, {0, 0, 255, 255}));
    // Any path is answered with a valid blue PNG, so a renderer that did fetch something would
    // have an image to draw, not just an error to ignore.
    server.Get(".*", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(png.begin(), png.end()), "image/png");
    });
    testsupport::HTTPServerThread thread(server);
    const std::string origin = "http://127.0.0.1:" + std::to_string(thread.start());

    testsupport::TemporaryDirectory directory;
    testsupport::writeFile(directory / "blue.png", std::string(png.begin(), png.end()));
    testsupport::writeFile(directory / "shapes.svg",
                           R"(<svg xmlns="http://www.w3.org/2000/svg">)"
                           R"(<rect id="r" width="8" height="8" fill="blue"/></svg>)");
    testsupport::writeFile(directory / "style.css", "rect { fill: blue }");
    // Appending an empty path component leaves a trailing slash, so file names can be added
    // directly behind it.
    const std::string file = "file://" + (directory / "").string();

    // Each element tries another way out: a stylesheet instruction, a CSS import, images by http,
    // file and relative URL, `use` of foreign shapes, and a paint server. The paint line needs the
    // `x` delimiter because its text contains a parenthesis followed by a quote, which would end a
    // plain raw string.
    const std::string markup =
        R"(<?xml-stylesheet type="text/css" href=")" + file + R"(style.css"?>)" +
        R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="8" height="8">)" +
        R"(<style>@import url(")" + origin + R"(/import.css");</style>)" + //
        R"(<image width="8" height="8" href=")" + origin + R"(/remote.png"/>)" +
        R"(<image width="8" height="8" xlink:href=")" + file + R"(blue.png"/>)" +
        R"(<image width="8" height="8" href="blue.png"/>)" +                              //
        R"(<use href=")" + file + R"(shapes.svg#r"/>)" +                                  //
        R"(<use href=")" + origin + R"(/shapes.svg#r"/>)" +                               //
        R"x(<rect width="8" height="8" fill="url()x" + origin + R"x(/paint.svg#p)"/>)x" + //
        R"(</svg>)";
    const auto image = SVGRenderer::render(markup, 1, std::nullopt);
    ASSERT_TRUE(image);
    // Alpha is the fourth byte of each pixel, so the loop starts at 3 and steps by 4. A single
    // non-zero value means some reference was followed and drawn.
    for (std::size_t i = 3; i < image->pixels().size(); i += 4)
        ASSERT_EQ(image->pixels()[i], 0) << "pixel " << i / 4 << " was drawn";
    // External entities are never read: the markup that uses one does not parse.
    testsupport::writeFile(directory / "entity.xml", R"(<rect width="8" height="8" fill="blue"/>)");
    for (const std::string& source : {file + "entity.xml", origin + "/entity.xml"}) {
        EXPECT_FALSE(
            SVGRenderer::render(R"(<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY ext SYSTEM ")" + source +
                                    R"(">]><svg xmlns="http://www.w3.org/2000/svg" width="8" height="8">)"
                                    R"(&ext;</svg>)",
                                1, std::nullopt))
            << source;
    }
    thread.stop();
    EXPECT_EQ(requests.load(), 0);
}

TEST(SVGRendererTest, DrawsImagesEmbeddedAsDataURLs) {
    // The one kind of reference that stays inside the markup.
    const auto png = *encodePNG(filled(2, 2, {0, 0, 255, 255}));
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string base64;
    // Three bytes form 24 bits, which are read as four 6-bit digits from the top down. With one
    // byte left, digits 0 and 1 are written and two `=` follow; with two bytes left, digits 0 to 2
    // and one `=`.
    for (std::size_t i = 0; i < png.size(); i += 3) {
        const unsigned chunk =
            png[i] << 16 | (i + 1 < png.size() ? png[i + 1] << 8 : 0) | (i + 2 < png.size() ? png[i + 2] : 0);
        for (std::size_t j = 0; j < 4; ++j)
            base64 += j <= (png.size() - i) ? alphabet[(chunk >> (18 - 6 * j)) & 63] : '=';
    }
    const auto image = SVGRenderer::render(R"(<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2">)"
                                           R"(<image width="2" height="2" href="data:image/png;base64,)" +
                                               base64 + R"("/></svg>)",
                                           1, std::nullopt);
    ASSERT_TRUE(image);
    EXPECT_EQ(pixelAt(*image, 1, 1), (std::vector<std::uint8_t>{0, 0, 255, 255}));
}

} // namespace
