/*
 * Checks rendering of SVG markup into images, the process-wide cache behind it, and the
 * environment key that supplies a loader to views. Tests make fresh markup for each image they
 * render, because entries in the shared cache outlive a single test. The cache tests inspect its
 * entries through keys built the same way from markup, scale and size.
 */
#include "ViewToolbelt/Images/StandardSVGLoader.h"

#include "Platform/UI/Testing/TestHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

using platform::ui::Image;
using platform::ui::Size;
using vtr::StandardSVGLoader;
using vtr::SVG;
using vtr::TemplateRenderingMode;

// Markup no other test uses, so that the process-wide cache holds nothing for it yet.
std::string uniqueMarkup(const std::string& attributes = "") {
    // The running number goes into an XML comment, so the text differs on every call while the
    // drawing stays the same. The attributes are placed inside the opening svg tag.
    static std::atomic<int> counter{0};
    return R"(<svg xmlns="http://www.w3.org/2000/svg" )" + attributes + "><!-- " + std::to_string(counter++) +
           R"( --><rect width="100%" height="100%" fill="red"/></svg>)";
}

// Without a size both the width and the height of the key stay empty, which makes it a different
// key from any sized one.
StandardSVGLoader::CacheKey keyFor(const SVG& svg, double scale, std::optional<Size> size = std::nullopt) {
    return {svg, scale, size ? std::optional(size->width) : std::nullopt,
            size ? std::optional(size->height) : std::nullopt};
}

const Image fallback = Image::blank(1, 1);

TEST(SVGTest, EqualityAndHashingUseTheMarkupOnly) {
    const SVG a{"<svg/>", std::nullopt};
    const SVG b{"<svg/>", Image::blank(2, 2)};
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hashValue(), b.hashValue());
    // One extra space makes the SVGs unequal: the text is compared, not its meaning.
    EXPECT_NE(a, (SVG{"<svg />", std::nullopt}));
    EXPECT_NE(a, (SVG{std::nullopt, std::nullopt}));
    EXPECT_EQ(keyFor(a, 2).hashValue(), keyFor(b, 2).hashValue());
}

TEST(StandardSVGLoaderTest, RendersAtTheDisplayScaleAndSize) {
    const auto loader = vtr::SVGLoader::standard();
    const auto unsized =
        loader.load(SVG{uniqueMarkup(), std::nullopt}, 2, TemplateRenderingMode::original, std::nullopt);
    ASSERT_TRUE(unsized);
    // Markup without a size renders 48 points wide, so scale 2 gives 96 pixels. The 24-point
    // markup below gives 48 in the same way.
    EXPECT_EQ(unsized->pixelWidth(), 96u);
    EXPECT_EQ(unsized->pixelHeight(), 96u);
    const auto sized = loader.load(SVG{uniqueMarkup(R"(width="24" height="24")"), std::nullopt}, 2,
                                   TemplateRenderingMode::original, std::nullopt);
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->pixelWidth(), 48u);
    const auto framed =
        loader.load(SVG{uniqueMarkup(), std::nullopt}, 1, TemplateRenderingMode::original, Size{30, 10});
    ASSERT_TRUE(framed);
    // An explicit size wins over the default, and need not be square: 30 by 10 at scale 1 gives
    // exactly those pixels.
    EXPECT_EQ(framed->pixelWidth(), 30u);
    EXPECT_EQ(framed->pixelHeight(), 10u);
    EXPECT_FALSE(framed->isTemplate());
}

TEST(StandardSVGLoaderTest, CachesPerMarkupScaleAndSizeButNotMode) {
    auto& loader = StandardSVGLoader::shared();
    const SVG svg{uniqueMarkup(), std::nullopt};
    // The first load decides the template flag of the cached image, so the mode used here matters
    // for the checks that follow.
    const auto first = loader.load(svg, 2, TemplateRenderingMode::template_, std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isTemplate());
    EXPECT_EQ(loader.cache().value(keyFor(svg, 2)), first);
    // Another mode gets the cached image, template flag included; another fallback is the same SVG.
    const auto again =
        loader.load(SVG{svg.content, fallback}, 2, TemplateRenderingMode::original, std::nullopt);
    EXPECT_EQ(again, first);
    EXPECT_TRUE(again->isTemplate());
    // Another scale or size is another entry.
    EXPECT_FALSE(loader.cache().value(keyFor(svg, 3)));
    const auto atThree = loader.load(svg, 3, TemplateRenderingMode::original, std::nullopt);
    ASSERT_TRUE(atThree);
    // The same 48 points at scale 3 give 144 pixels.
    EXPECT_EQ(atThree->pixelWidth(), 144u);
    EXPECT_TRUE(loader.cache().value(keyFor(svg, 3)));
    EXPECT_TRUE(loader.cache().value(keyFor(svg, 2)));
    loader.load(svg, 2, TemplateRenderingMode::original, Size{48, 48});
    EXPECT_TRUE(loader.cache().value(keyFor(svg, 2, Size{48, 48})));
    // A height that differs by one point misses the entry, so the height is part of the key as
    // well as the width.
    EXPECT_FALSE(loader.cache().value(keyFor(svg, 2, Size{48, 47})));
}

TEST(StandardSVGLoaderTest, AFailureReturnsTheFallbackAndIsNotCached) {
    auto& loader = StandardSVGLoader::shared();
    // Two kinds of failure: markup that does not parse, and no markup at all.
    for (const SVG& svg : {SVG{"<svg", fallback}, SVG{std::nullopt, fallback}}) {
        EXPECT_EQ(loader.load(svg, 2, TemplateRenderingMode::original, std::nullopt), fallback);
        EXPECT_FALSE(loader.cache().value(keyFor(svg, 2)));
    }
    // With no fallback in the SVG a failed load returns an empty optional.
    EXPECT_EQ(loader.load(SVG{"not svg", std::nullopt}, 1, TemplateRenderingMode::original, std::nullopt),
              std::nullopt);
}

TEST(StandardSVGLoaderTest, TheTwentyFirstKeyEvictsTheFirst) {
    auto& loader = StandardSVGLoader::shared();
    std::vector<SVG> svgs;
    for (int i = 0; i < 21; ++i) {
        svgs.push_back(SVG{uniqueMarkup(R"(width="2" height="2")"), std::nullopt});
        // No other lookups happen between these loads, so the first key is both the oldest and the
        // least recently used when the last one is added.
        ASSERT_TRUE(loader.load(svgs.back(), 1, TemplateRenderingMode::original, std::nullopt));
    }
    EXPECT_FALSE(loader.cache().value(keyFor(svgs[0], 1)));
    for (int i = 1; i < 21; ++i)
        EXPECT_TRUE(loader.cache().value(keyFor(svgs[i], 1))) << i;
    EXPECT_EQ(loader.cache().count(), StandardSVGLoader::cacheCountLimit);
}

} // namespace

namespace {

namespace declarative = platform::ui::declarative;

TEST(SVGLoaderEnvironmentTest, DefaultsToTheStandardLoaderAndCanBeReplaced) {
    // Written by the reader's body while a host builds it, which is why it can be checked as soon
    // as the host exists.
    std::optional<Image> loaded;
    int customCalls = 0;
    const auto reader = declarative::ViewBody("Reader", [&](declarative::ViewContext& context) {
        const auto& loader = context.environment<vtr::SVGLoaderKey>();
        loaded =
            loader.load(SVG{uniqueMarkup(), std::nullopt}, 2, TemplateRenderingMode::original, std::nullopt);
        return declarative::Text("svg");
    });
    {
        platform::ui::testing::TestHost host(reader);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->pixelWidth(), 96u);
    }
    const vtr::SVGLoader custom{
        [&](const SVG&, platform::ui::Float, TemplateRenderingMode, std::optional<Size>) {
            ++customCalls;
            return std::optional<Image>(fallback);
        }};
    platform::ui::testing::TestHost host(reader.environment<vtr::SVGLoaderKey>(custom));
    // A lower bound, because the host may evaluate the body more than once.
    EXPECT_GE(customCalls, 1);
    EXPECT_EQ(loaded, fallback);
}

} // namespace
