/*
 * Checks a two-pane split whose reference pane has a size owned by the caller through a binding.
 * Owner records each write, so the tests can tell a rewritten equal value from no write. The clamp
 * is tested as a plain function first, then through a TestHost: pane frames, divider drags,
 * cursors, resizes and visibility changes. Hosted tests often clear the recorded writes after the
 * first layout, because that layout can write too.
 */
#include "ViewToolbelt/Layouts/SplitView.h"

#include "Platform/UI/Testing/TestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vtr {
namespace {

namespace ui = platform::ui;
namespace declarative = platform::ui::declarative;
using platform::Any;
using ui::Edge;
using ui::Float;
using ui::Size;
using ui::testing::TestHost;

/// The caller's side of the binding: the value and every write, equal ones included.
struct Owner {
    // The binding reads this on each get, so a test can also assign it directly to change the size
    // without recording a write.
    Float value = 0;
    std::vector<Float> writes;
    // Both closures capture this, so the Owner must stay in place and outlive every split and host
    // built on its binding.
    declarative::Binding<Float> binding() {
        return declarative::Binding<Float>([this] { return value; },
                                           [this](Float v) {
                                               value = v;
                                               writes.push_back(v);
                                           });
    }
};

// Fixes the numbers the expectations rest on: a minimum of 100 and a divider of 1. In a container
// of 800 the reference may run from 100 to 700, which is 800 - 100. The tags are how the tests
// find each pane's frame in the host.
SplitView makeSplit(Owner& owner, Edge edge = Edge::leading,
                    SplitViewSizingBehavior behavior = SplitViewSizingBehavior::exact) {
    SplitView split{
        .referenceSizeAlongPrimaryAxis = owner.binding(),
        .minimumPrimaryAxisSize = 100,
        .referenceView = declarative::Color(ui::Color::sRGB(1, 0, 0)).tag(Any(std::string("reference"))),
        .flexibleView = declarative::Color(ui::Color::sRGB(0, 0, 1)).tag(Any(std::string("flexible"))),
        .dividerSize = 1,
        .sizingBehavior = behavior,
        .helper = {edge}};
    return split;
}

TEST(SplitView, TheClampKeepsTheReferenceSizeWithinTheLimits) {
    struct Case {
        Float container;
        std::optional<Float> fixedFlexible;
        Float candidate;
        Float expected;
    };
    // In 800 the limits are 100 and 700, so 50 becomes 100 and 750 becomes 700. In 150 the minimum
    // of 100 still lifts 50, but 140 is kept. A container of 80 is below the minimum itself and
    // leaves the candidate alone. A fixed flexible size of 200 decides the result whatever the
    // candidate: 800 - 200 - 1 = 599, while 150 - 200 - 1 is negative and becomes 0.
    const std::vector<Case> cases = {
        {800, {}, 50, 100},   {800, {}, 750, 700}, {800, {}, 400, 400}, {150, {}, 50, 100},
        {150, {}, 140, 140},  {80, {}, 50, 50},    {80, {}, 500, 500},  {800, 200, 50, 599},
        {800, 200, 750, 599}, {800, 50, 750, 700}, // a fixed size below the minimum is ignored
        {150, 200, 50, 0},                         // never a negative length
    };
    Owner owner;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.container << " " << c.fixedFlexible.value_or(-1) << " " << c.candidate);
        SplitView split = makeSplit(owner);
        split.flexibleViewFixedSize = c.fixedFlexible;
        EXPECT_EQ(
            split.clampedReferenceSize(c.candidate, Size{c.container, 300}, SplitView::ViewVisibility::all),
            c.expected);
        // With no container size yet, or with the reference pane alone, the candidate passes
        // unchanged, even when a fixed flexible size is set.
        EXPECT_EQ(split.clampedReferenceSize(c.candidate, std::nullopt, SplitView::ViewVisibility::all),
                  c.candidate);
        EXPECT_EQ(split.clampedReferenceSize(c.candidate, Size{c.container, 300},
                                             SplitView::ViewVisibility::referenceOnly),
                  c.candidate);
    }
}

TEST(SplitView, TheTreeOrdersPanesByTheReferenceEdge) {
    struct Case {
        Edge edge;
        ui::Rect reference, flexible;
    };
    // With a reference of 300 and a divider of 1, the flexible pane gets 800 - 300 - 1 = 499, or
    // 600 - 300 - 1 = 299 on the vertical axis. For trailing and bottom the flexible pane comes
    // first and the reference starts at 500 or 300.
    const std::vector<Case> cases = {
        {Edge::leading, ui::Rect::make(0, 0, 300, 300), ui::Rect::make(301, 0, 499, 300)},
        {Edge::trailing, ui::Rect::make(500, 0, 300, 300), ui::Rect::make(0, 0, 499, 300)},
        {Edge::top, ui::Rect::make(0, 0, 800, 300), ui::Rect::make(0, 301, 800, 299)},
        {Edge::bottom, ui::Rect::make(0, 300, 800, 300), ui::Rect::make(0, 0, 800, 299)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.edge));
        Owner owner{300};
        const bool vertical = c.edge == Edge::top || c.edge == Edge::bottom;
        TestHost host(makeSplit(owner, c.edge), vertical ? Size{800, 600} : Size{800, 300});
        EXPECT_EQ(host.find(Any(std::string("reference")))->frame(), c.reference);
        EXPECT_EQ(host.find(Any(std::string("flexible")))->frame(), c.flexible);
    }
}

TEST(SplitView, DraggingTheDividerMovesFromTheRecordedStartWithinTheLimits) {
    struct Case {
        const char* name;
        Edge edge;
        Float by;
        Float expected;
    };
    // For trailing and bottom, moving right or down shrinks the reference: 300 - 40 = 260 and 300
    // - 30 = 270. The long drags reach 800 and -200 and are clamped to 700 and 100.
    const std::vector<Case> cases = {
        {"leading +40", Edge::leading, 40, 340},    {"trailing +40", Edge::trailing, 40, 260},
        {"leading +500", Edge::leading, 500, 700},  {"leading -500", Edge::leading, -500, 100},
        {"bottom, down 30", Edge::bottom, 30, 270},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner{300};
        const bool vertical = c.edge == Edge::top || c.edge == Edge::bottom;
        TestHost host(makeSplit(owner, c.edge), vertical ? Size{800, 800} : Size{800, 300});
        // Drops writes made by the first layout, so the counts below cover the drags alone.
        owner.writes.clear();
        // The middle of the divider, which lies after the reference (leading, top) or before it.
        const bool leading = c.edge == Edge::leading || c.edge == Edge::top;
        // Works from the reference's current frame; half a point past its inner edge is the middle
        // of the 1 point divider. The other coordinate only has to lie inside the host.
        auto divider = [&](Float by) {
            const ui::Rect reference = host.find(Any(std::string("reference")))->frame();
            const Float along = leading ? (vertical ? reference.maxY() : reference.maxX()) + 0.5
                                        : (vertical ? reference.minY() : reference.minX()) - 0.5;
            return vertical ? ui::Point{400, along + by} : ui::Point{along + by, 150};
        };
        // Both points are taken before the press, because the drag moves the frame they are
        // measured from.
        const ui::Point from = divider(0);
        const ui::Point to = divider(c.by);
        host.mouseDown(from);
        EXPECT_TRUE(owner.writes.empty()) << "the first change only records the start";
        host.mouseDragged(to);
        host.mouseUp(to);
        EXPECT_EQ(owner.value, c.expected);
        // The release happens at the same point as the drag and must not add a second write.
        EXPECT_EQ(owner.writes.size(), 1u);
        const std::string resize = vertical ? "resizeUpDown" : "resizeLeftRight";
        EXPECT_EQ(host.cursorsSet(), (std::vector<std::string>{resize, resize, "arrow"}));
        // A second drag starts again from the size it finds.
        host.drag(divider(0), divider(-1));
        EXPECT_EQ(owner.writes.size(), 2u);
    }
}

TEST(SplitView, AFixedFlexibleSizeSetsTheReferenceAndRemovesTheHandle) {
    Owner owner{300};
    SplitView split = makeSplit(owner);
    split.flexibleViewFixedSize = 200;
    TestHost host(split, {800, 300});
    // The first layout replaces the 300 with 800 - 200 - 1 = 599.
    EXPECT_EQ(owner.value, 599);
    owner.writes.clear();
    // 599.5 is the middle of the divider, where a drag would start if the handle were there.
    host.drag({599.5, 150}, {650, 150});
    EXPECT_TRUE(owner.writes.empty());
}

TEST(SplitView, HoverOverTheHandleShowsTheResizeCursor) {
    Owner owner{300};
    TestHost host(makeSplit(owner), {800, 300});
    // The divider spans 300 to 301, so this point is on its far edge, while 500 is well inside the
    // flexible pane.
    host.hover({301, 150});
    host.hover({500, 150});
    EXPECT_EQ(host.cursorsSet(), (std::vector<std::string>{"resizeLeftRight", "arrow"}));
}

TEST(SplitView, ResizingAndVisibilityReclampAndWriteEvenAnUnchangedValue) {
    // Proportional: 0.25 stays 0.25 on a resize to 1000; 0.05 becomes 0.1 at the first measurement.
    {
        Owner owner{0.25};
        TestHost host(makeSplit(owner, Edge::leading, SplitViewSizingBehavior::proportional), {800, 300});
        // In proportional mode the bound value is a fraction of the container: 0.25 of 800 is 200.
        EXPECT_EQ(host.find(Any(std::string("reference")))->frame().width(), 200);
        owner.writes.clear();
        host.resize({1000, 300});
        EXPECT_EQ(owner.writes, (std::vector<Float>{0.25}));
        EXPECT_EQ(host.find(Any(std::string("reference")))->frame().width(), 250);
    }
    // A container without width (the reference alone, so nothing holds it open): no write, where a
    // fraction of it would be NaN.
    for (auto behavior : {SplitViewSizingBehavior::proportional, SplitViewSizingBehavior::exact}) {
        // Exact mode binds a length and proportional mode a fraction, so each needs its own
        // starting value.
        const Float initial = behavior == SplitViewSizingBehavior::exact ? 300 : 0.25;
        Owner owner{initial};
        SplitView split = makeSplit(owner, Edge::leading, behavior);
        split.viewVisibility = SplitView::ViewVisibility::referenceOnly;
        TestHost host(split, {800, 300});
        // The first layout has already written the starting value once. The check after the resize
        // expects this same list, so any further write would show.
        EXPECT_EQ(owner.writes, (std::vector<Float>{initial}));
        host.resize({0, 300});
        EXPECT_EQ(owner.writes, (std::vector<Float>{initial}));
        EXPECT_EQ(owner.value, initial);
    }
    {
        Owner owner{0.05};
        TestHost host(makeSplit(owner, Edge::leading, SplitViewSizingBehavior::proportional), {1000, 300});
        // 0.05 of 1000 is 50, which is raised to the minimum of 100 and written back as the
        // fraction 100 / 1000.
        EXPECT_DOUBLE_EQ(owner.value, 0.1);
    }
    // Exact: a resize writes the unchanged 300; hiding the flexible view writes it without clamping.
    {
        Owner owner{300};
        // Shared with the root's closure, which reads it when the body is evaluated. A change
        // takes effect once a new root is set and the host settles.
        auto visibility = std::make_shared<SplitView::ViewVisibility>(SplitView::ViewVisibility::all);
        // A new root each time, so that the tree evaluates it again.
        auto root = [&owner, visibility] {
            return declarative::ViewBody("root", [&owner, visibility](declarative::ViewContext&) {
                SplitView split = makeSplit(owner);
                split.viewVisibility = *visibility;
                return declarative::AnyView(split);
            });
        };
        TestHost host(root(), {800, 300});
        owner.writes.clear();
        host.resize({900, 300});
        EXPECT_EQ(owner.writes, (std::vector<Float>{300}));
        // Back to 800 so that the upper limit is 700 again; at 900 it would be 800 and the 750
        // below would pass without clamping.
        host.resize({800, 300});
        // Assigned past the binding, so it isn't recorded, and chosen above 700 to tell a clamped
        // write from an unclamped one.
        owner.value = 750;
        *visibility = SplitView::ViewVisibility::referenceOnly;
        owner.writes.clear();
        host.graph().setRootView(root());
        host.settle();
        // Hiding the flexible pane writes 750 as it is, since the limit of 700 holds only while
        // both panes show.
        EXPECT_EQ(owner.writes, (std::vector<Float>{750}));
        EXPECT_EQ(host.find(Any(std::string("flexible"))), nullptr);
        *visibility = SplitView::ViewVisibility::all;
        host.graph().setRootView(root());
        host.settle();
        // Showing both panes again brings the limit back, and 750 is written as 700.
        EXPECT_EQ(owner.writes, (std::vector<Float>{750, 700}));
    }
}

} // namespace
} // namespace vtr
