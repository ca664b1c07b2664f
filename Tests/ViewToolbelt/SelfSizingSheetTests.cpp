/*
 * Checks how a self-sizing sheet turns a system version, a measured content height and an optional
 * extra into a corner radius and one detent. A table drives the pure function first, then detents
 * are checked alone for equality, hashing and conversion to the kit's type. The later tests run
 * real views in a TestHost and read the outcome through preferences, the environment and laid-out
 * frames. The end covers size constraints, both as plain bounds and as a laid-out frame.
 */
#include "ViewToolbelt/Presentation/SelfSizingSheet.h"

#include "Platform/UI/Testing/TestHost.h"

#include <gtest/gtest.h>

#include <optional>

namespace vtr {
namespace {

namespace ui = platform::ui::declarative;
using platform::ui::testing::TestHost;
using D = ReliablePresentationDetent;

// The answer depends on the context, so a lost or altered context would show: a maximum of 600
// must give 300.
struct HalfOfMax {
    static std::optional<Float> height(const D::Context& context) { return context.maxDetentValue / 2; }
};
// Returns no height at all, which must stay distinct from a height of 0 on its way through the
// adapter.
struct None {
    static std::optional<Float> height(const D::Context&) { return std::nullopt; }
};

TEST(SelfSizingSheet, RadiusByVersionAndOneDetentFromTheMeasuredHeight) {
    const platform::OperatingSystemVersion v15{15, 0, 0}, v26{26, 0, 0};
    struct Case {
        platform::OperatingSystemVersion system;
        std::optional<Float> measured, extra;
        std::optional<Float> radius;
        D detent;
    };
    // Without a measurement the detent is large, whatever the extra. A measured 0 still counts as
    // a measurement: 0 + 12 gives height(12), and 0 without an extra gives height(0), not large.
    // The radius is 28 below major version 26, so 25.9.9 still has it, and unset at 26.
    const Case cases[] = {
        {v15, std::nullopt, 20, 28, D::large()}, {v26, std::nullopt, std::nullopt, std::nullopt, D::large()},
        {v15, 300, 20, 28, D::height(320)},      {v26, 300, std::nullopt, std::nullopt, D::height(300)},
        {v15, 0, 12, 28, D::height(12)},         {{25, 9, 9}, 0, std::nullopt, 28, D::height(0)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(selfSizingSheetPresentation(c.system, c.measured, c.extra),
                  (SelfSizingSheetPresentation{c.radius, c.detent}))
            << c.system.majorVersion << " " << c.measured.value_or(-1);
    }
}

TEST(SelfSizingSheet, DetentsHashByCaseThenPayloadAndCustomByType) {
    // Zero and negative zero compare equal but differ in their bits, so a hash taken from the raw
    // bits would break the rule that equal values hash alike.
    EXPECT_EQ(D::height(0), D::height(-0.0));
    EXPECT_EQ(D::height(0).hashValue(), D::height(-0.0).hashValue());
    EXPECT_EQ(D::fraction(0).hashValue(), D::fraction(-0.0).hashValue());
    // The payload is the same 0.5 on both sides, so only the case can tell them apart.
    EXPECT_NE(D::height(0.5), D::fraction(0.5));
    EXPECT_NE(D::height(0.5).hashValue(), D::fraction(0.5).hashValue());
    EXPECT_NE(D::large().hashValue(), D::medium().hashValue());
    EXPECT_NE(D::large(), D::medium());

    auto half = D::custom<HalfOfMax>();
    auto twin = half;
    // Swaps in the kit type made from None while the rest of twin still comes from HalfOfMax. The
    // two stay equal, so neither equality nor the hash may depend on declarativeUIType.
    std::get<D::CustomDetent>(twin.kind).declarativeUIType =
        ui::PresentationDetent::customDetent<WrappedCustomPresentationDetent<None>>().custom.value();
    EXPECT_EQ(half, twin);
    EXPECT_EQ(half.hashValue(), twin.hashValue());
    EXPECT_NE(half, D::custom<None>());

    // The adapter hands the tree's context to the kit's type and returns its answer unchanged.
    const auto treeDetent = half.declarativeUIDetent();
    ASSERT_TRUE(treeDetent.custom.has_value());
    EXPECT_EQ(treeDetent.custom->height({600}), 300);
    EXPECT_EQ(D::custom<None>().declarativeUIDetent().custom->height({600}), std::nullopt);
    EXPECT_EQ(D::height(320).declarativeUIDetent(), ui::PresentationDetent::height(320));
}

TEST(SelfSizingSheet, ContentOffersLargeUntilMeasuredThenItsHeightPlusExtra) {
    std::optional<ui::PresentationDetentsKey::Value> detents;
    std::optional<ui::PresentationCornerRadiusKey::Value> radius;
    int reports = 0;
    // The content is 300 high and the extra is 20, so the detent must settle at 320.
    auto sheet =
        selfSizingSheet(ui::Color(platform::ui::Color::clear()).frame(std::nullopt, 300), 20)
            .onPreferenceChange<ui::PresentationDetentsKey>([&](const auto& value) {
                ++reports;
                detents = value;
            })
            .onPreferenceChange<ui::PresentationCornerRadiusKey>([&](const auto& value) { radius = value; });
    TestHost host(sheet, {400, 800});
    ASSERT_TRUE(detents.has_value());
    EXPECT_EQ(*detents, (ui::PresentationDetentsKey::Value{ui::PresentationDetent::height(320)}));
    EXPECT_EQ(reports, 2) << "large first, then the measured height";
    EXPECT_EQ(radius, std::optional<Float>(28));
}

TEST(SelfSizingSheet, OverlayContentReservesTheBottomInsetFromTheEnvironment) {
    // The inset comes off the 300 high host: 0 leaves 300 and 30 leaves 270.
    for (const Float inset : {Float(0), Float(30)}) {
        TestHost host(overlayContentBottomInset(ui::Color(platform::ui::Color::white()).tag(platform::Any(1)))
                          .environment<OverlayContentBottomInsetKey>(inset),
                      {400, 300});
        EXPECT_EQ(host.find(platform::Any(1))->frame().size.height, 300 - inset) << inset;
    }
    EXPECT_EQ(SelfSizingSheetPresentationContextKey::defaultValue(),
              SelfSizingSheetPresentationContext::declarativeUI);
}

TEST(FrameSize, SixOptionalBoundsFromTheConstraints) {
    using C = SizeConstraints::Constraint;
    const auto none = frameBounds(std::nullopt);
    EXPECT_FALSE(none.minWidth || none.maxWidth || none.minHeight || none.maxHeight || none.idealWidth ||
                 none.idealHeight);
    const auto onlyMaxHeight = frameBounds(SizeConstraints{std::nullopt, C{std::nullopt, 200}});
    EXPECT_EQ(onlyMaxHeight.maxHeight, 200);
    EXPECT_FALSE(onlyMaxHeight.minWidth || onlyMaxHeight.maxWidth || onlyMaxHeight.minHeight);
    // The first constraint holds the minimums and the second the maximums, each as width then
    // height. Four different numbers make a swapped pair visible.
    const auto all = frameBounds(SizeConstraints{C{10, 20}, C{30, 40}});
    EXPECT_EQ(all.minWidth, 10);
    EXPECT_EQ(all.minHeight, 20);
    EXPECT_EQ(all.maxWidth, 30);
    EXPECT_EQ(all.maxHeight, 40);
    EXPECT_FALSE(all.idealWidth || all.idealHeight);

    // Laid out: the height alone is bounded.
    TestHost host(
        frame(ui::Color(platform::ui::Color::clear()), SizeConstraints{std::nullopt, C{std::nullopt, 100}})
            .tag(platform::Any(1)),
        {400, 300});
    // The unbounded width fills the host's 400, while the height stops at 100 of the 300 offered.
    EXPECT_EQ(host.find(platform::Any(1))->frame().size, (platform::ui::Size{400, 100}));
}

} // namespace
} // namespace vtr
