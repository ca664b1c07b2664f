/*
 * Checks how stack layouts, a hand-written layout and a type-erased one measure and place their
 * children. The stack tests drive a layout directly: fake children go in through
 * `testing::subviews`, the layout measures or places them with a cache the test owns, and the
 * frames are read back from the fakes. The custom layout tests instead mount a declarative tree in
 * a `TestHost`, replace its root and call `settle()` before reading frames by tag, so they also
 * cover what survives an update.
 */
#include "Platform/UI/Declarative/Declarative.h"
#include "Platform/UI/Layout/AnyLayout.h"
#include "Platform/UI/Layout/StackLayouts.h"
#include "Platform/UI/Testing/FakeSubview.h"
#include "Platform/UI/Testing/TestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace platform::ui {
namespace {

using testing::FakeSubview;

const Size infinite{INFINITY, INFINITY};

// Reads the frames left by the latest placement, in child order, so it says nothing useful until
// `placeSubviews` has run.
std::vector<Float> placedX(std::vector<FakeSubview>& fakes) {
    std::vector<Float> xs;
    for (auto& fake : fakes) {
        xs.push_back(fake.frame().minX());
    }
    return xs;
}

// With equal priorities the child that cannot stretch is served first: 200 - 30 leaves 170, and
// the two flexible ones get 85 each. When C has priority 1 it goes first, but the minimums of the
// others, 30 and 0, are held back, so C gets 170, A its 30 and B nothing. B and C then both start
// at 30.
TEST(StackLayout, SharesTheLengthByPriorityThenFlexibility) {
    struct Case {
        const char* name;
        Float priorityOfC;
        std::vector<Float> widths;
        std::vector<Float> xs;
    };
    for (const Case& c :
         {Case{"equal priorities: the fixed child first, the rest halved", 0, {30, 85, 85}, {0, 30, 115}},
          Case{"C first, keeping back A's and B's minimums", 1, {30, 0, 170}, {0, 30, 30}}}) {
        std::vector<FakeSubview> fakes{FakeSubview::fixed({30, 10}),
                                       FakeSubview::flexible({}, {5, 5}, infinite),
                                       FakeSubview::flexible({}, {5, 5}, infinite)};
        fakes[2].withPriority(c.priorityOfC);
        auto subviews = testing::subviews(fakes);
        HStackLayout stack{.spacing = 0};
        HStackLayout::Cache cache;
        // The flexible children accept the full offered height, which is why the stack reports 50
        // although the fixed child is 10 high.
        EXPECT_EQ(stack.sizeThatFits({200.0, 50.0}, subviews, cache), (Size{200, 50})) << c.name;
        stack.placeSubviews(Rect::make(0, 0, 200, 50), {200.0, 50.0}, subviews, cache);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(fakes[i].frame().width(), c.widths[i]) << c.name << " child " << i;
        }
        EXPECT_EQ(placedX(fakes), c.xs) << c.name;
    }
}

TEST(StackLayout, GapsComeFromSpacingPreferencesUnlessSet) {
    std::vector<FakeSubview> fakes{FakeSubview::fixed({10, 10}), FakeSubview::fixed({10, 10}),
                                   FakeSubview::fixed({10, 10})};
    // The last of the four values is the trailing side, the one that faces the second child. The
    // first gap is therefore 20 and puts that child at 10 + 20 = 30; the next starts at 30 + 10 +
    // 8 = 48.
    fakes[0].withSpacing({8, 8, 8, 20});
    auto subviews = testing::subviews(fakes);
    HStackLayout::Cache cache;
    HStackLayout{}.placeSubviews(Rect::make(0, 0, 100, 10), {100.0, 10.0}, subviews, cache);
    EXPECT_EQ(placedX(fakes), (std::vector<Float>{0, 30, 48})); // max(20, 8), then the default 8
    // An explicit spacing replaces the preferences even where a child asks for more: each step is
    // 10 + 2, so the preferred 20 has no effect.
    HStackLayout{.spacing = 2}.placeSubviews(Rect::make(0, 0, 100, 10), {100.0, 10.0}, subviews, cache);
    EXPECT_EQ(placedX(fakes), (std::vector<Float>{0, 12, 24}));
}

TEST(StackLayout, AlignsChildrenByTheirGuidesWithOverrides) {
    std::vector<FakeSubview> fakes{FakeSubview::fixed({40, 10}), FakeSubview::fixed({20, 10})};
    // Overrides the leading guide of the narrower child with its middle, 20 / 2 = 10. The first
    // child keeps its guide at its own left edge, so lining the guides up makes the stack 10 + 40
    // = 50 wide, more than either child.
    fakes[1].withGuide(*HorizontalAlignment::leading().key,
                       [](const ViewDimensions& d) { return d.width() / 2; });
    auto subviews = testing::subviews(fakes);
    VStackLayout stack{.alignment = HorizontalAlignment::leading(), .spacing = 0};
    VStackLayout::Cache cache;
    // The second child's guide sits 10 in, so the first starts 10 further right.
    EXPECT_EQ(stack.sizeThatFits({}, subviews, cache), (Size{50, 20}));
    stack.placeSubviews(Rect::make(0, 0, 50, 20), {}, subviews, cache);
    EXPECT_EQ(placedX(fakes), (std::vector<Float>{10, 0}));
}

// A NaN width counts as no proposal, so the child answers with its ideal 7. A height of -4 is
// clamped to 0 and the child shrinks to it, giving 7 by 0.
TEST(StackLayout, ANaNOrNegativeProposalIsUnspecifiedOrZero) {
    std::vector<FakeSubview> fakes{FakeSubview::flexible({}, {7, 7}, infinite)};
    auto subviews = testing::subviews(fakes);
    VStackLayout::Cache cache;
    EXPECT_EQ(VStackLayout{}.sizeThatFits({NAN, -4.0}, subviews, cache), (Size{7, 0}));
    // Covers each measurement, not just the last, since a NaN that reached a child in an earlier
    // probe would not show in the final size.
    for (const auto& measured : fakes[0].measurements()) {
        EXPECT_FALSE(measured.width.has_value());
    }
    EXPECT_EQ(fakes[0].measurements().back().height, 0.0); // the share of a length of 0
}

// A layout value key: a child that sets no weight reads as 1, so unweighted children share
// equally.
struct Weight {
    using Value = int;
    static Value defaultValue() { return 1; }
};

/// Lays children out left to right at widths proportional to their weights; counts its caches.
struct WeightedLayout {
    struct Cache {
        int totalWeight = 0;
    };
    // Pointers, because the layout's methods are const and the counts must be readable by the test
    // after the layout has been handed over.
    int* made;
    int* updated;

    Cache makeCache(const LayoutSubviews& subviews) const {
        ++*made;
        Cache cache;
        for (const auto& s : subviews) {
            cache.totalWeight += s[Weight()];
        }
        return cache;
    }
    void updateCache(Cache& cache, const LayoutSubviews& subviews) const {
        ++*updated;
        // Starting from an empty cache matters: adding to the old total would count the earlier
        // children twice, 4 + 5 = 9 in the test below.
        cache = Cache{};
        for (const auto& s : subviews) {
            cache.totalWeight += s[Weight()];
        }
    }
    Size sizeThatFits(ProposedViewSize p, const LayoutSubviews&, Cache&) const {
        return {p.width.value_or(100), p.height.value_or(10)};
    }
    void placeSubviews(Rect bounds, ProposedViewSize, const LayoutSubviews& subviews, Cache& cache) const {
        Float x = bounds.minX();
        for (const auto& s : subviews) {
            // The product is taken first and is already a `Float`, so dividing by the integer
            // total does not truncate. With no children the loop body, and so the division, is not
            // reached.
            const Float w = bounds.width() * s[Weight()] / cache.totalWeight;
            s.place({x, bounds.minY()}, UnitPoint::topLeading(), {w, bounds.height()});
            x += w;
        }
    }
};

TEST(CustomLayout, ReadsLayoutValuesAndUpdatesItsCacheWhenChildrenChange) {
    using namespace declarative;
    // Declared before the host so that they outlive the layout that points at them.
    int made = 0, updated = 0;
    auto root = [&](bool third) {
        return layoutView(WeightedLayout{&made, &updated},
                          {declarative::Color(ui::Color::black()).tag(Any(1)),
                           declarative::Color(ui::Color::black()).layoutValue<Weight>(3).tag(Any(2)),
                           when(third, declarative::Color(ui::Color::black()).tag(Any(3)))})
            .frame(100, 10);
    };
    // Weights 1 and 3 total 4, so the second child starts at 25 and is 75 wide. Adding a third
    // child of weight 1 makes the total 5, which moves it to 20 and narrows it to 60. The existing
    // cache is updated for this, not made again.
    testing::TestHost host(root(false), {100, 10});
    EXPECT_EQ(host.find(Any(2))->frame(), Rect::make(25, 0, 75, 10));
    EXPECT_EQ(made, 1);
    host.graph().setRootView(root(true));
    host.settle();
    EXPECT_EQ(host.find(Any(2))->frame(), Rect::make(20, 0, 60, 10));
    EXPECT_EQ(made, 1);
    EXPECT_EQ(updated, 1);
}

TEST(CustomLayout, AnyLayoutKeepsChildStateAcrossATypeSwitch) {
    using namespace declarative;
    // Lets the test reach the state handle that exists only inside the row's body. The body stores
    // it again on each run, so later reads go through the most recent one.
    auto state = std::make_shared<std::optional<State<int>>>();
    auto row = ViewBody("Row", [state](ViewContext& context) {
        *state = context.state(0);
        return declarative::Color(ui::Color::black()).frame(10, 10).tag(Any(1));
    });
    auto root = [&](bool horizontal) {
        // Both branches are wrapped in `AnyLayout`, so the tree keeps one layout type while the
        // wrapped one changes.
        return layoutView(horizontal ? AnyLayout(HStackLayout{.spacing = 0})
                                     : AnyLayout(VStackLayout{.spacing = 0}),
                          {row, declarative::Color(ui::Color::white()).frame(10, 10).tag(Any(2))});
    };
    testing::TestHost host(root(true), {100, 100});
    (*state)->set(4);
    const Rect before = host.find(Any(2))->frame();
    host.graph().setRootView(root(false));
    host.settle();
    // The row starts its state at 0, so reading 4 shows that the switch kept the child instead of
    // building a new one.
    EXPECT_EQ((*state)->get(), 4);
    EXPECT_NE(host.find(Any(2))->frame(), before);
    EXPECT_EQ(host.find(Any(2))->frame().minY(), host.find(Any(1))->frame().maxY());
}

} // namespace
} // namespace platform::ui
