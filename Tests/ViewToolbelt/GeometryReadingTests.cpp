/*
 * Checks the views that report geometry, by hosting small trees in a TestHost and reading back
 * what their callbacks and frames say. The dynamic tests share a pattern: the view body creates a
 * state and stores its handle in a shared optional, the test sets a new value through that handle,
 * and settling the host lets layout and callbacks catch up before the next expectation. The
 * remaining tests compare plain values or a single settled layout.
 */
#include "ViewToolbelt/Geometry/GeometryReading.h"

#include "Platform/UI/Testing/TestHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace vtr {
namespace {

namespace ui = platform::ui::declarative;
using platform::Any;
using platform::ui::Color;
using platform::ui::testing::TestHost;

// Equality and hash must agree, because values that compare equal have to hash equally. The cases
// cover absent members, signed zeros, swapped members and NaN.
TEST(GeometryValues, ConstraintsCompareAndHashMemberWise) {
    using C = SizeConstraints::Constraint;
    EXPECT_EQ(SizeConstraints{}, SizeConstraints{});
    // Two absent members hash as two zero markers, one for each position, so absence contributes
    // to the hash instead of being skipped.
    EXPECT_EQ(SizeConstraints{}.hash(), MemberHasher().marker(0).marker(0).value());
    // 0.0 and -0.0 compare equal as floating-point numbers, so their hashes must match although
    // their bit patterns differ.
    EXPECT_EQ((SizeConstraints{C{0.0, std::nullopt}, std::nullopt}.hash()),
              (SizeConstraints{C{-0.0, std::nullopt}, std::nullopt}.hash()));
    // The same constraint in the other position is a different value, and the hash has to follow
    // the position too.
    EXPECT_NE((SizeConstraints{C{}, std::nullopt}), (SizeConstraints{std::nullopt, C{}}));
    EXPECT_NE((SizeConstraints{C{}, std::nullopt}.hash()), (SizeConstraints{std::nullopt, C{}}.hash()));
    // NaN is unequal to itself, so two constraints built from the same NaN still differ.
    EXPECT_NE((SizeConstraints{C{NAN, 1.0}, std::nullopt}), (SizeConstraints{C{NAN, 1.0}, std::nullopt}));
    EXPECT_EQ(allRectCorners, (std::array{RectCorner::topLeft, RectCorner::topRight, RectCorner::bottomLeft,
                                          RectCorner::bottomRight}));
}

TEST(GeometryReading, TheFrameReaderReportsMovesAndTheFirstOfNestedReadersWins) {
    std::vector<Rect> frames, innerFrames;
    // A state handle exists only once the body has run. The shared optional carries it out of the
    // body, and the test may dereference it after the host is built.
    auto offset = std::make_shared<std::optional<ui::State<Float>>>();
    TestHost host(
        ui::ViewBody("Root",
                     [=, &frames, &innerFrames](ui::ViewContext& context) {
                         auto x = context.state(Float(0));
                         *offset = x;
                         // This reader sits inside the content of the outer one. Both measure in
                         // the space named "box", which is attached outside both of them, so their
                         // frames have a common origin.
                         auto inner = readFrame(ui::Color(Color::black()).frame(10, 10),
                                                ui::CoordinateSpace::named(Any(std::string("box"))),
                                                [&innerFrames](Rect frame) { innerFrames.push_back(frame); });
                         // With zero spacing and top-leading alignment, the inner view starts
                         // exactly where the first rectangle ends. Its x is therefore the state's
                         // value: 0 at first, 20 after the set.
                         auto outer = ui::HStack(platform::ui::HStackLayout{.spacing = 0},
                                                 {ui::Color(Color::black()).frame(*x, 10), inner})
                                          .frame(100, 50, platform::ui::Alignment::topLeading());
                         return coordinateSpace(readFrame(outer,
                                                          ui::CoordinateSpace::named(Any(std::string("box"))),
                                                          [&frames](Rect frame) { frames.push_back(frame); }),
                                                "box");
                     }),
        {100, 50});
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), Rect::make(0, 0, 100, 50)); // the outer reader, not the inner one
    EXPECT_EQ(innerFrames.back(), Rect::make(0, 0, 10, 10));
    (*offset)->set(20);
    host.settle();
    EXPECT_EQ(innerFrames.back(), Rect::make(20, 0, 10, 10)); // a move alone is a change
    // The count is taken after settling, so a call caused by the earlier move cannot be mistaken
    // for one caused by setting the same value again.
    const auto count = innerFrames.size();
    (*offset)->set(20); // no change: no call
    host.settle();
    EXPECT_EQ(innerFrames.size(), count);
}

TEST(GeometryReading, TheSizeReaderReportsSizeChangesOnly) {
    std::vector<Size> sizes;
    auto layout = std::make_shared<std::optional<ui::State<Size>>>(); // (leading gap, width)
    TestHost host(ui::ViewBody("Root",
                               [=, &sizes](ui::ViewContext& context) {
                                   // One Size serves as two numbers: its width is the gap before
                                   // the measured view, and its height is that view's width.
                                   // Changing the first moves the view, changing the second
                                   // resizes it.
                                   auto s = context.state(Size{0, 30});
                                   *layout = s;
                                   return ui::HStack(platform::ui::HStackLayout{.spacing = 0},
                                                     {ui::Color(Color::black()).frame(s->width, 10),
                                                      readSizeIgnoringSafeArea(
                                                          ui::Color(Color::black()).frame(s->height, 10),
                                                          [&sizes](Size size) { sizes.push_back(size); })})
                                       .frame(200, 10, platform::ui::Alignment::leading());
                               }),
                  {200, 10});
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back(), (Size{30, 10}));
    // Setting the gap to 25 shifts the measured view from x 0 to x 25 while it stays 30 × 10. The
    // count must not grow, which separates this reader from the frame reader.
    const auto count = sizes.size();
    (*layout)->set({25, 30}); // moved, same size
    host.settle();
    EXPECT_EQ(sizes.size(), count);
    (*layout)->set({25, 50});
    host.settle();
    EXPECT_EQ(sizes.back(), (Size{50, 10}));
}

TEST(GeometryReading, TheMaxWidthSizerIgnoresNarrowMeasurementsAndHugsTheRest) {
    // Before a measurement wider than 44: capped at maxWidth (uncapped without one), at least 44.
    for (auto [cap, before] :
         {std::pair{std::optional<Float>(), Float(44)}, std::pair{std::optional<Float>(200), Float(200)}}) {
        // A new state and host per case, so a size stored under one cap cannot leak into the next.
        auto size = std::make_shared<std::optional<ui::State<Size>>>();
        TestHost host(ui::ViewBody("Root",
                                   [=](ui::ViewContext& context) {
                                       auto s = context.state(Size{30, 20});
                                       *size = s;
                                       return sizeToFitVertically(
                                                  ui::Color(Color::black()).frame(s->width, s->height), cap)
                                           .tag(Any(1));
                                   }),
                      {400, 300});
        host.settle();
        // The content is 30 wide, below the threshold of 44, so its measurement is ignored. The
        // sizer is then 44 wide without a cap and 200 wide with a cap of 200, although the host
        // offers 400.
        EXPECT_EQ(host.find(Any(1))->frame().width(), before);
        (*size)->set({120, 60});
        host.settle();
        (*size)->set({30, 20}); // narrower again: the stored 120 × 60 stays
        host.settle();
        // 120 exceeds 44, so 120 × 60 was stored and both cases hug it. Returning to 30 × 20 falls
        // below the threshold and cannot replace the stored size.
        EXPECT_EQ(host.find(Any(1))->frame().size, (Size{120, 60}));
    }
}

TEST(GeometryReading, TheFixedWidthSizerTakesTheContentsIdealHeight) {
    // The content has no fixed height, only an ideal one of 87. The sizer has to ask for that
    // ideal height instead of filling the host's 300.
    TestHost host(
        sizeToFitVerticallyWithWidth(ui::Color(Color::black()).frame({.idealHeight = 87}), 300.0).tag(Any(1)),
        {400, 300});
    host.settle();
    EXPECT_EQ(host.find(Any(1))->frame().size, (Size{300, 87}));
}

TEST(GeometryReading, LayoutInvariantOffsetMovesTheDrawingAndMirrorsTheHitArea) {
    // The drawing offset is the same in both layout directions, but the horizontal part of the hit
    // rectangle's offset changes sign under right-to-left.
    for (auto [direction, hit] :
         {std::pair{platform::ui::LayoutDirection::leftToRight, "rectangle offset (10, 5)"},
          std::pair{platform::ui::LayoutDirection::rightToLeft, "rectangle offset (-10, 5)"}}) {
        TestHost host(
            ui::VStack(platform::ui::VStackLayout{.spacing = 0},
                       {layoutInvariantOffset(ui::Color(Color::black()).frame(20, 20).tag(Any(1)), 10, 5)
                            .tag(Any(2)),
                        ui::Color(Color::black()).frame(20, 20).tag(Any(3))})
                .environment<ui::LayoutDirectionKey>(direction),
            {100, 100});
        // The sibling lies directly below and shows where layout put the first view: 20 higher, at
        // the same x. Adding (10, 5) to that position gives the drawn origin, so the offset moved
        // the drawing without pushing the sibling.
        const Rect sibling = host.find(Any(3))->frame();
        const Rect drawn = host.find(Any(1))->frame();
        EXPECT_EQ(drawn.origin, (Point{sibling.minX() + 10, sibling.minY() - 20 + 5}));
        EXPECT_NE(host.dump().find(hit), std::string::npos) << host.dump();
    }
}

} // namespace
} // namespace vtr
