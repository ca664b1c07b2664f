/*
 * Checks the custom layouts' arithmetic and caching against fake subviews that record the
 * proposals they are measured with and the places they are given. A typical test builds the fakes,
 * wraps them with subviews(), asks for a size, places the children and then compares the recorded
 * calls, using the same cache throughout so that reuse shows in the measurement counts. Some
 * caches are computed from the children up front and must be made again for another set of
 * children. The last test hosts a real view tree instead, since it concerns view state.
 */
#include "ViewToolbelt/Layouts/Layouts.h"

#include "Platform/UI/Testing/FakeSubview.h"
#include "Platform/UI/Testing/TestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace vtr {
namespace {

namespace ui = platform::ui::declarative;
using platform::Any;
using platform::ui::Color;
using platform::ui::UnitPoint;
using platform::ui::testing::FakeSubview;
using platform::ui::testing::subviews;
using platform::ui::testing::TestHost;

/// Takes the smaller of its ideal width and the offered one; 10 tall.
FakeSubview shrinking(Float ideal) {
    // An infinite offer also returns the ideal width, so this child can shrink but does not count
    // as flexible and takes no spare width.
    return FakeSubview([ideal](ProposedViewSize p) {
        return Size{p.width ? std::min(*p.width, ideal) : ideal, 10};
    });
}

// Builds the cache from the children, as a layout host would. The equal-width stack already holds
// its natural size in it before the first sizing call.
template <typename L>
typename L::Cache cacheFor(const L& layout, const LayoutSubviews& views) {
    return platform::ui::makeLayoutCache(layout, views);
}

// The value serves as a cache key, so equality and hash must agree: signed zeros match, while NaN
// does not even match itself.
TEST(HashableProposedSize, EqualityAndHashFollowTheNumbers) {
    using H = HashableProposedSize;
    const std::hash<H> hash;
    EXPECT_EQ(H({0.0, std::nullopt}), H({-0.0, std::nullopt}));
    EXPECT_EQ(hash(H({0.0, 5.0})), hash(H({-0.0, 5.0})));
    EXPECT_NE(H({NAN, 1.0}), H({NAN, 1.0}));
    EXPECT_NE(H({std::nullopt, 1.0}), H({0.0, 1.0})); // absent is not zero
    EXPECT_NE(hash(H({std::nullopt, 1.0})), hash(H({0.0, 1.0})));
    EXPECT_NE(hash(H({1.0, std::nullopt})), hash(H({std::nullopt, 1.0}))); // order matters
    EXPECT_EQ(H(ProposedViewSize::unspecified()), H(ProposedViewSize::unspecified()));
}

TEST(EqualWidthHStack, SearchesFourProbesAndKeepsTheLastThatFits) {
    std::vector<FakeSubview> fakes{shrinking(10), shrinking(30), shrinking(100)};
    auto views = subviews(fakes);
    const EqualWidthHStack stack{.spacing = 0};
    auto cache = cacheFor(stack, views);
    // The widest child, 100, sets the slot for all three: 3 × 100 = 300 without spacing.
    EXPECT_EQ(cache.unspecified.sizeThatFits, (Size{300, 10}));
    // Building the cache has already measured the children, so the probes are read from this index
    // on.
    const std::size_t before = fakes[2].measurements().size();
    // The slot is searched between 1 and 100 by halving. 50.5 needs 151.5 and is too wide, 25.75
    // needs 77.25 and fits, 38.125 needs 114.375 and fits, and 44.3125 needs 132.9375 and fits.
    // The search stops there, short of the full 150.
    EXPECT_EQ(stack.sizeThatFits({150.0, 40.0}, views, cache), (Size{132.9375, 10}));
    // Each probe measures for its width, then for the infinite-width flexibility test.
    std::vector<Float> probes;
    for (std::size_t i = before; i < fakes[2].measurements().size(); i += 2) {
        probes.push_back(fakes[2].measurements()[i].width.value());
    }
    EXPECT_EQ(probes, (std::vector<Float>{50.5, 25.75, 38.125, 44.3125}));
    // The result is stored under the proposed width, where placement can find it again.
    ASSERT_EQ(cache.byProposedWidth.count(150.0), 1u);

    stack.placeSubviews(Rect::make(5, 7, 150, 10), {150.0, 40.0}, views, cache);
    // Slots start at the bounds' left edge, 5, and follow each other without spacing.
    const Float slots[] = {5, 5 + 44.3125, 5 + 2 * 44.3125};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fakes[i].placements().back().proposal, (ProposedViewSize{44.3125, 10.0})) << i;
        // A child narrower than its slot keeps its own width and is centred. The first is 10 wide,
        // so it starts at 5 + 34.3125 / 2 = 22.15625, while the third fills its slot.
        const Float width = std::min<Float>(44.3125, i == 0 ? 10 : i == 1 ? 30 : 100);
        EXPECT_EQ(fakes[i].frame(), Rect::make(slots[i] + (44.3125 - width) / 2, 7, width, 10)) << i;
    }
}

// In these cases no narrower slot is found or needed. The stack answers 3 × 100 = 300 and leaves
// the per-width store empty.
TEST(EqualWidthHStack, NaturalSizeWhenNoSearchAppliesAndNothingStored) {
    struct Case {
        const char* name;
        std::optional<Float> width;
        bool rigid;
        Size expected;
    };
    const Case cases[] = {
        {"children that never shrink", 150.0, true, {300, 10}},
        {"unspecified width", std::nullopt, false, {300, 10}},
        {"zero width", 0.0, false, {300, 10}},
        {"negative width", -5.0, false, {300, 10}},
        {"exactly the natural width", 300.0, false, {300, 10}},
        {"wider than natural, no flexible child", 400.0, false, {300, 10}},
    };
    for (const Case& c : cases) {
        std::vector<FakeSubview> fakes;
        for (Float ideal : {10.0, 30.0, 100.0}) {
            // A rigid child answers 100 to every probe, so the stack needs 300 each time and no
            // probe fits into 150. The shrinking kind is used where the proposal itself rules out
            // a search.
            fakes.push_back(c.rigid ? FakeSubview::fixed({ideal, 10}) : shrinking(ideal));
        }
        auto views = subviews(fakes);
        const EqualWidthHStack stack{.spacing = 0};
        auto cache = cacheFor(stack, views);
        EXPECT_EQ(stack.sizeThatFits({c.width, std::nullopt}, views, cache), c.expected) << c.name;
        EXPECT_TRUE(cache.byProposedWidth.empty()) << c.name;
    }
}

TEST(EqualWidthHStack, IgnoredFlexibleChildrenShareTheSpareWidthAndIgnoredOnesAddNoHeight) {
    // The first two children share the equal slot, 40 wide. The last two are marked as ignored:
    // they have no part in the slot width, can grow without limit, and their height of 50 must not
    // raise the stack's 30.
    std::vector<FakeSubview> fakes{FakeSubview::fixed({20, 10}), FakeSubview::fixed({40, 30}),
                                   FakeSubview::flexible({0, 0}, {5, 50}, {INFINITY, 50}),
                                   FakeSubview::flexible({0, 0}, {5, 50}, {INFINITY, 50})};
    fakes[0].withValue<EqualWidthHStackAlignmentKey>(HorizontalAlignment::trailing());
    fakes[2].withValue<EqualWidthHStackIgnoredKey>(true);
    fakes[3].withValue<EqualWidthHStackIgnoredKey>(true).withValue<EqualWidthHStackAlignmentKey>(
        HorizontalAlignment::leading());
    auto views = subviews(fakes);
    const EqualWidthHStack stack{.spacing = 4, .verticalAlignment = VerticalAlignment::top()};
    auto cache = cacheFor(stack, views);
    // 40 + 4 + 40 + 4 + 0 + 4 + 0: the ignored children add neither width nor height.
    EXPECT_EQ(cache.unspecified.sizeThatFits, (Size{92, 30}));
    EXPECT_EQ(stack.sizeThatFits({200.0, std::nullopt}, views, cache), (Size{200, 30}));
    // A flexible child can absorb an infinite offer, so the stack reports infinity instead of its
    // natural 92.
    EXPECT_EQ(stack.sizeThatFits({INFINITY, std::nullopt}, views, cache).width, INFINITY);

    stack.placeSubviews(Rect::make(0, 0, 200, 30), {200.0, std::nullopt}, views, cache);
    EXPECT_EQ(fakes[0].frame(), Rect::make(20, 0, 20, 10)); // at the end of its 40 slot, at the top
    EXPECT_EQ(fakes[2].placements().back().proposal, (ProposedViewSize{54.0, 30.0})); // (200 − 92) / 2
    // The third child starts at 88 and is 54 wide, and 4 of spacing follows: 88 + 54 + 4 = 146,
    // the same as 92 + 54.
    EXPECT_EQ(fakes[3].frame().minX(), 92 + 54);
}

TEST(EqualWidthHStack, EmptyAndAllIgnoredStacksReportTheirNaturalSize) {
    std::vector<FakeSubview> none;
    auto views = subviews(none);
    const EqualWidthHStack stack;
    auto cache = cacheFor(stack, views);
    // Without children the spacing must not count either, so the size is zero.
    EXPECT_EQ(stack.sizeThatFits({100.0, 100.0}, views, cache), Size{});

    std::vector<FakeSubview> ignored{FakeSubview::fixed({80, 20}), FakeSubview::fixed({80, 20})};
    for (auto& f : ignored) {
        f.withValue<EqualWidthHStackIgnoredKey>(true);
    }
    views = subviews(ignored);
    const EqualWidthHStack spaced{.spacing = 0};
    // The earlier cache describes an empty stack. Reusing it here would answer for the wrong
    // children.
    cache = cacheFor(spaced, views);
    // Overflowing with an empty search range [1, 0]: the natural size, height 0.
    EXPECT_EQ(spaced.sizeThatFits({100.0, std::nullopt}, views, cache), (Size{160, 0}));
    EXPECT_TRUE(cache.byProposedWidth.empty());
}

// A child that ends past the row's width starts a new row, unless its higher priority lets it take
// width from the child before it. All cases use a row of 100, with gaps of 10 between children and
// 5 between rows.
TEST(FlowLayout, RowsBreakStrictlyAndPriorityNarrowsThePreviousFrame) {
    struct Case {
        const char* name;
        std::vector<Float> widths;
        Float thirdPriority;
        std::vector<Rect> frames;
        Size size;
    };
    // In "break" the third child would span 100 to 140 and wraps, giving a height of 10 + 5 + 10.
    // In "narrow" the same excess of 40 is taken from the second child, which shrinks to 0 and
    // lets the third start at 60. With widths 70, 20 and 90 the excess is 100 but just 20 can be
    // taken, so the third moves from 110 to 90 and overflows to 180.
    const Case cases[] = {
        {"break",
         {40, 40, 40},
         0,
         {Rect::make(0, 0, 40, 10), Rect::make(50, 0, 40, 10), Rect::make(0, 15, 40, 10)},
         {90, 25}},
        {"narrow",
         {40, 40, 40},
         1,
         {Rect::make(0, 0, 40, 10), Rect::make(50, 0, 0, 10), Rect::make(60, 0, 40, 10)},
         {100, 10}},
        {"ends exactly on the width",
         {40, 50},
         0,
         {Rect::make(0, 0, 40, 10), Rect::make(50, 0, 50, 10)},
         {100, 10}},
        // The narrowed frame stops at 0; the child moves back only by those 20 (not to x 10).
        {"narrowing stops at zero",
         {70, 20, 90},
         1,
         {Rect::make(0, 0, 70, 10), Rect::make(80, 0, 0, 10), Rect::make(90, 0, 90, 10)},
         {180, 10}},
        {"a first child wider than the row starts no empty row",
         {150, 40},
         0,
         {Rect::make(0, 0, 150, 10), Rect::make(0, 15, 40, 10)},
         {150, 25}},
    };
    for (const Case& c : cases) {
        std::vector<FakeSubview> fakes;
        for (Float w : c.widths) {
            fakes.push_back(FakeSubview::fixed({w, 10}));
        }
        // One case has two children, so the priority is set only when a third exists.
        if (fakes.size() > 2) {
            fakes[2].withPriority(c.thirdPriority);
        }
        auto views = subviews(fakes);
        const FlowLayout flow{.horizontalSpacing = 10, .verticalSpacing = 5};
        FlowLayout::Cache cache;
        EXPECT_EQ(flow.sizeThatFits({100.0, 50.0}, views, cache), c.size) << c.name;
        flow.placeSubviews(Rect::make(0, 0, 100, 50), {100.0, 50.0}, views, cache);
        for (std::size_t i = 0; i < fakes.size(); ++i) {
            EXPECT_EQ(fakes[i].placements().back().position, c.frames[i].origin) << c.name << " " << i;
            // The proposal must match the arranged frame. A narrowed child is offered 0 and not
            // its measured 40, otherwise it would draw over its neighbour.
            EXPECT_EQ(fakes[i].placements().back().proposal,
                      (ProposedViewSize{c.frames[i].width(), c.frames[i].height()}))
                << c.name << " " << i;
        }
    }
}

// Two separate alignments: the horizontal one shifts a whole row within the bounds, the vertical
// one places a child within its row's height.
TEST(FlowLayout, RowsAlignInTheBoundsAndChildrenInTheirRow) {
    struct Case {
        HorizontalAlignment alignment;
        Float first, second;
    };
    for (const Case& c :
         {Case{HorizontalAlignment::leading(), 0, 0}, Case{HorizontalAlignment::trailing(), 40, 10},
          Case{HorizontalAlignment::center(), 20, 5}}) {
        // 60 + 10 + 90 exceeds 100, so each child gets a row of its own. Trailing leaves 100 - 60
        // = 40 and 100 - 90 = 10 in front, and centring halves both.
        std::vector<FakeSubview> fakes{FakeSubview::fixed({60, 10}), FakeSubview::fixed({90, 30})};
        auto views = subviews(fakes);
        const FlowLayout flow{
            .horizontalSpacing = 10, .verticalSpacing = 0, .horizontalRowAlignment = c.alignment};
        FlowLayout::Cache cache;
        flow.placeSubviews(Rect::make(0, 0, 100, 40), {100.0, std::nullopt}, views, cache);
        EXPECT_EQ(fakes[0].placements().back().position.x, c.first);
        EXPECT_EQ(fakes[1].placements().back().position.x, c.second);
        // A row wider than the bounds gets no negative offset.
        flow.placeSubviews(Rect::make(0, 0, 50, 40), {100.0, std::nullopt}, views, cache);
        // Rows are still arranged for the proposed 100 while the bounds are 50 wide. The free
        // space of 50 - 90 is negative and is taken as 0.
        EXPECT_EQ(fakes[1].placements().back().position.x, 0);
    }

    std::vector<FakeSubview> fakes{FakeSubview::fixed({20, 10}), FakeSubview::fixed({20, 30})};
    auto views = subviews(fakes);
    const FlowLayout flow{.alignment = VerticalAlignment::center()};
    FlowLayout::Cache cache;
    flow.placeSubviews(Rect::make(0, 0, 100, 40), {100.0, std::nullopt}, views, cache);
    // The row is 30 tall and the child 10, so centring puts it at (30 - 10) / 2 = 10. It is then
    // offered the full row height.
    EXPECT_EQ(fakes[0].placements().back().position.y, 10);
    EXPECT_EQ(fakes[0].placements().back().proposal, (ProposedViewSize{20.0, 30.0}));
}

// The arrangement is cached by proposed width. Height plays no part in it, and a changed child
// count discards it.
TEST(FlowLayout, OneMeasurementPerWidthUntilTheChildCountChanges) {
    std::vector<FakeSubview> fakes{FakeSubview::fixed({40, 10}), FakeSubview::fixed({40, 10})};
    auto views = subviews(fakes);
    const FlowLayout flow;
    FlowLayout::Cache cache;
    flow.sizeThatFits({100.0, 10.0}, views, cache);
    flow.sizeThatFits({100.0, 99.0}, views, cache); // another height reuses the arrangement
    EXPECT_EQ(fakes[0].measurements().size(), 1u);
    flow.placeSubviews(Rect::make(0, 0, 100, 10), {100.0, 10.0}, views, cache);
    EXPECT_EQ(fakes[0].measurements().size(), 2u); // only the placement's dimensions
    // 40 + 8 + 40 = 88, with the default spacing of 8. An unspecified width is a new key, so this
    // call adds the third measurement.
    EXPECT_EQ(flow.sizeThatFits({std::nullopt, 10.0}, views, cache), (Size{88, 10})); // one unbroken row
    // NaN differs from itself and could not be found again as a key. Sharing the unspecified entry
    // avoids a fresh measurement on every call.
    flow.sizeThatFits({NAN, 10.0}, views, cache); // NaN is the unspecified entry
    EXPECT_EQ(fakes[0].measurements().size(), 3u);

    // The cached arrangement for width 100 covers two children. With one left, the answer must be
    // measured anew and becomes 40 wide.
    views.pop_back();
    EXPECT_EQ(flow.sizeThatFits({100.0, 10.0}, views, cache), (Size{40, 10}));
    EXPECT_EQ(fakes[0].measurements().size(), 4u);
}

TEST(ProportionalLayout, OffersItsFractionAndClaimsTheWholeLength) {
    auto child = FakeSubview::fixed({60, 30});
    std::vector<FakeSubview> fakes{child};
    auto views = subviews(fakes);
    const ProportionalLayout layout{.fraction = 0.5, .axis = Axis::horizontal};
    ProportionalLayout::Cache cache;
    // The child is offered half of 200 and answers 60 × 30. The layout still reports the whole 200
    // along its axis and takes the child's 30 across it.
    EXPECT_EQ(layout.sizeThatFits({200.0, 80.0}, views, cache), (Size{200, 30}));
    EXPECT_EQ(fakes[0].measurements().back(), (ProposedViewSize{100.0, 80.0}));
    layout.placeSubviews(Rect::make(10, 20, 200, 30), {200.0, 80.0}, views, cache);
    // The child is centred in the full length, not in its half: 10 + (200 - 60) / 2 = 80.
    EXPECT_EQ(fakes[0].placements().back().position, (Point{80, 20}));
    // There is no length to take a fraction of, so the layout is as long as the child.
    EXPECT_EQ(layout.sizeThatFits({std::nullopt, 80.0}, views, cache), (Size{60, 30}));
    // An unspecified length places the child at the minimum edge, as long as the layout is.
    layout.placeSubviews(Rect::make(10, 20, 60, 30), {std::nullopt, 80.0}, views, cache);
    EXPECT_EQ(fakes[0].placements().back().position, (Point{10, 20}));

    const ProportionalLayout vertical{
        .fraction = 0.5, .axis = Axis::vertical, .alignment = Alignment::bottom()};
    ProportionalLayout::Cache vcache;
    EXPECT_EQ(vertical.sizeThatFits({120.0, 100.0}, views, vcache), (Size{60, 100}));
    vertical.placeSubviews(Rect::make(0, 0, 60, 100), {120.0, 100.0}, views, vcache);
    // Along the vertical axis, bottom alignment puts the 30-tall child at 100 - 30 = 70.
    EXPECT_EQ(fakes[0].placements().back().position, (Point{0, 70}));

    std::vector<FakeSubview> two{FakeSubview::fixed({1, 1}), FakeSubview::fixed({1, 1})};
    auto twoViews = subviews(two);
    // With two children the layout does not apply: it returns the proposal, with 10 for the
    // unspecified width, and neither measures nor places them.
    EXPECT_EQ(layout.sizeThatFits({std::nullopt, 50.0}, twoViews, cache), (Size{10, 50}));
    layout.placeSubviews(Rect::make(0, 0, 10, 50), {std::nullopt, 50.0}, twoViews, cache);
    EXPECT_TRUE(two[0].placements().empty() && two[0].measurements().empty());
    std::vector<FakeSubview> none;
    EXPECT_EQ(layout.sizeThatFits({100.0, 50.0}, subviews(none), cache), Size{});
}

// The size cache holds 32 proposals and drops the one inserted first. Measurement counts reveal
// which proposals are still stored.
TEST(ProportionalLayout, TheThirtyThirdProposalEvictsTheFirst) {
    std::vector<FakeSubview> fakes{FakeSubview::fixed({5, 5})};
    auto views = subviews(fakes);
    const ProportionalLayout layout{.fraction = 1};
    ProportionalLayout::Cache cache;
    for (int i = 0; i < 32; ++i) {
        layout.sizeThatFits({Float(i), 1.0}, views, cache);
    }
    // This repeats the oldest proposal just before the cache overflows. It is evicted all the
    // same, so the order is that of insertion and not of last use.
    layout.sizeThatFits({0.0, 1.0}, views, cache);
    EXPECT_EQ(fakes[0].measurements().size(), 32u); // still cached
    // The 33rd distinct proposal adds one measurement and pushes out 0, while the size stays at
    // 32.
    layout.sizeThatFits({32.0, 1.0}, views, cache);
    EXPECT_EQ(cache.sizesByProposal.size(), 32u);
    layout.sizeThatFits({1.0, 1.0}, views, cache);
    EXPECT_EQ(fakes[0].measurements().size(), 33u); // the second is still there
    // Measuring 0 again shows that it had gone: 32 + 1 + 1 = 34.
    layout.sizeThatFits({0.0, 1.0}, views, cache);
    EXPECT_EQ(fakes[0].measurements().size(), 34u); // the first was evicted
    // NaN does not equal itself, so repeated NaN proposals might be stored as separate entries.
    // The limit has to hold for them as well.
    for (int i = 0; i < 40; ++i) {
        layout.sizeThatFits({NAN, 1.0}, views, cache);
    }
    EXPECT_LE(cache.sizesByProposal.size(), 32u);
}

TEST(MaxWidthHStack, MeasuresOncePerChildSetAndCentresEachChild) {
    // Both children shrink to what they are offered, with ideal widths of 40 and 150. One stays
    // below the stack's maximum of 100 and the other is held to it.
    std::vector<FakeSubview> fakes{shrinking(40), FakeSubview([](ProposedViewSize p) {
                                       return Size{p.width ? std::min<Float>(*p.width, 150) : 150, 24};
                                   })};
    auto views = subviews(fakes);
    const MaxWidthHStack stack{.maxWidth = 100, .spacing = 8};
    auto cache = cacheFor(stack, views);
    // 40 + 8 + 100 = 148. The proposed 10 is not used: each child is offered the maximum width, so
    // the unspecified proposal below gives the same size.
    EXPECT_EQ(stack.sizeThatFits({10.0, 10.0}, views, cache), (Size{148, 24}));
    EXPECT_EQ(stack.sizeThatFits(ProposedViewSize::unspecified(), views, cache), (Size{148, 24}));
    stack.placeSubviews(Rect::make(3, 0, 148, 40), {}, views, cache);
    // Placement is by centre: x is 3 + 40 / 2 = 23 and y is the middle of the 40-tall bounds. The
    // offered height is the stack's 24, not the bounds' 40.
    EXPECT_EQ(fakes[0].placements().back(),
              (FakeSubview::Placement{{23, 20}, UnitPoint::center(), {40.0, 24.0}}));
    // The second child's centre is 3 + 40 + 8 + 100 / 2 = 101.
    EXPECT_EQ(fakes[1].placements().back().position, (Point{101, 20}));
    EXPECT_EQ(fakes[1].measurements().size(), 1u);
}

TEST(BottomAnchoredPositionLayout, CentresOnTheLocationUnlessOneSideIsCrossed) {
    struct Case {
        Point location;
        Float childWidth;
        Point position;
        UnitPoint anchor;
        Float left;
    };
    // The region is 300 wide. A child of 100 centred on 20 would start at -30, so it is held to
    // the left edge; centred on 290 it would end at 340 and is held to the right. One of 400
    // crosses both sides and stays centred. In the last case the left edge is 0 either way, and
    // just the anchor shows which branch was taken.
    const Case cases[] = {
        {{150, 120}, 100, {150, 120}, UnitPoint::bottom(), 100},
        {{20, 120}, 100, {0, 120}, UnitPoint::bottomLeading(), 0},
        {{290, 120}, 100, {300, 120}, UnitPoint::bottomTrailing(), 200},
        {{150, 120}, 400, {150, 120}, UnitPoint::bottom(), -50},
        {{50, 120}, 100, {0, 120}, UnitPoint::bottomLeading(), 0}, // exactly on the edge: not fitting
    };
    for (const Case& c : cases) {
        std::vector<FakeSubview> fakes{FakeSubview::fixed({c.childWidth, 30})};
        auto views = subviews(fakes);
        const BottomAnchoredPositionLayout layout{c.location};
        BottomAnchoredPositionLayout::Cache cache;
        EXPECT_EQ(layout.sizeThatFits({300.0, 200.0}, views, cache), (Size{300, 200}));
        layout.placeSubviews(Rect::make(0, 0, 300, 200), {300.0, 200.0}, views, cache);
        const auto& placed = fakes[0].placements().back();
        EXPECT_EQ(placed.position, c.position);
        EXPECT_EQ(placed.anchor, c.anchor);
        // The child may be as wide as the region, but no taller than the 120 between the top and
        // the location.
        EXPECT_EQ(placed.proposal, (ProposedViewSize{300.0, 120.0}));
        EXPECT_EQ(fakes[0].frame().minX(), c.left);
        EXPECT_EQ(fakes[0].frame().maxY(), 120);
        EXPECT_EQ(fakes[0].measurements().size(), 1u); // placement reused the measurement
    }
}

TEST(BottomAnchoredPositionLayout, OffersTheRoomAboveTheAnchorAndReportsTheProposal) {
    std::vector<FakeSubview> fakes{FakeSubview::fixed({10, 10})};
    auto views = subviews(fakes);
    const BottomAnchoredPositionLayout layout{{150, 120}};
    BottomAnchoredPositionLayout::Cache cache;
    // The offered height is the smaller of the proposal and the location's y: 80 stays 80, 200
    // becomes 120. An unspecified height remains unspecified, so the child may take its ideal one.
    for (auto [height, offered] : std::vector<std::pair<std::optional<Float>, std::optional<Float>>>{
             {80.0, 80.0}, {200.0, 120.0}, {std::nullopt, std::nullopt}}) {
        layout.placeSubviews(Rect::make(0, 0, 300, 200), {300.0, height}, views, cache);
        EXPECT_EQ(fakes[0].placements().back().proposal.height, offered);
    }
    std::vector<FakeSubview> none;
    // The layout echoes the proposal even without a child: 10 replaces the unspecified width and
    // infinity is kept.
    EXPECT_EQ(layout.sizeThatFits({std::nullopt, INFINITY}, subviews(none), cache), (Size{10, INFINITY}));
}

TEST(FullWidthScaledHeightLayout, HeightFollowsTheRatioAndBadRatiosGiveZero) {
    std::vector<FakeSubview> fakes{FakeSubview::flexible({0, 0}, {120, 10}, {1000, 1000})};
    auto views = subviews(fakes);
    // This layout stores nothing between calls, so an empty type stands in for the cache.
    std::monostate cache;
    const FullWidthScaledHeightLayout two{2};
    // Height is width divided by ratio, 300 / 2 = 150. The proposed height of 50 is disregarded.
    EXPECT_EQ(two.sizeThatFits({300.0, 50.0}, views, cache), (Size{300, 150}));
    two.placeSubviews(Rect::make(4, 5, 300, 150), {300.0, 50.0}, views, cache);
    EXPECT_EQ(fakes[0].placements().back(),
              (FakeSubview::Placement{{4, 5}, UnitPoint::topLeading(), {300.0, 150.0}}));
    // Without a proposed width the child's ideal 120 is used, and 120 / 1.5 = 80.
    EXPECT_EQ(FullWidthScaledHeightLayout{1.5}.sizeThatFits({}, views, cache), (Size{120, 80}));
    // Dividing by these ratios would give infinite, negative, NaN or vanishing heights. They all
    // yield a height of 0 and keep the full width.
    for (Float bad : {0.0, -1.0, Float(NAN), Float(INFINITY)}) {
        EXPECT_EQ(FullWidthScaledHeightLayout{bad}.sizeThatFits({300.0, 50.0}, views, cache), (Size{300, 0}));
    }
    std::vector<FakeSubview> none;
    EXPECT_EQ(two.sizeThatFits({}, subviews(none), cache), Size{});
}

// The stack must treat a change of axis as an update of the same children. Rebuilding them would
// reset the state they own.
TEST(ConfigurableAxisStack, SwitchingTheAxisKeepsTheChildrenAndTheirState) {
    auto axis = std::make_shared<std::optional<ui::State<bool>>>();
    auto counter = std::make_shared<std::optional<ui::State<int>>>();
    auto bar = [](int tag, Float width) { return ui::Color(Color::black()).frame(width, 20).tag(Any(tag)); };
    TestHost host(
        ui::ViewBody("Root",
                     [=](ui::ViewContext& context) {
                         auto vertical = context.state(false);
                         *axis = vertical;
                         ConfigurableAxis choice = *vertical
                                                       ? ConfigurableAxis(HorizontalAlignment::leading())
                                                       : ConfigurableAxis(VerticalAlignment::center());
                         return ConfigurableAxisStack(
                             choice, 6.0,
                             {bar(1, 20), ui::AnyView(ui::ViewBody("Counter", [=](ui::ViewContext& c) {
                                  // The counter belongs to this nested body, not to the root. If
                                  // the axis change rebuilt the child, its body would run with a
                                  // new state starting at 0 and replace the handle stored here.
                                  auto count = c.state(0);
                                  *counter = count;
                                  return bar(2, 40);
                              }))});
                     }),
        {200, 200});
    auto* first = host.find(Any(1));
    auto* second = host.find(Any(2));
    EXPECT_EQ(second->frame().minX() - first->frame().maxX(), 6);
    (*counter)->set(7);
    (*axis)->set(true);
    host.settle();
    // Looked up again after the update, because the earlier pointers need not refer to the
    // elements now in the tree.
    first = host.find(Any(1)), second = host.find(Any(2));
    EXPECT_EQ(second->frame().minY() - first->frame().maxY(), 6);
    EXPECT_EQ(first->frame().minX(), second->frame().minX()); // leading
    // Three dereferences: the shared pointer, the optional, then the state handle. The 7 set
    // before the switch has survived it.
    EXPECT_EQ(***counter, 7);
}

} // namespace
} // namespace vtr
