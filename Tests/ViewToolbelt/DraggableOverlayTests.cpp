/*
 * Tests an overlay that is dragged about inside a parent, with its resting centre in a binding and
 * its live centre in the core until the drag ends. The end takes the predicted point, clamps it
 * and, where minimizing is allowed, parks the overlay wholly past a side edge if little gap is
 * left. Clamping and minimizing are computed from the parent and overlay sizes, so these are set
 * before any drag. The hosted tests run the same path through the view tree.
 */
#include "ViewToolbelt/Presentation/DraggableOverlay.h"

#include "Platform/UI/Testing/TestHost.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace vtr {
namespace {

namespace ui = platform::ui::declarative;
using Edge = DraggableOverlayCore::Edge;

struct OverlayFixture {
    Point location{500, 400};
    std::unique_ptr<DraggableOverlayCore> core;

    // The core's binding captures this, so a fixture must not be moved or copied. The default
    // overlay reaches 100 points sideways and 50 up and down from its centre, and these halves
    // enter the expected coordinates.
    explicit OverlayFixture(bool canMinimize, Size parent = {1000, 800}, Size overlay = {200, 100}) {
        core = std::make_unique<DraggableOverlayCore>(
            canMinimize, ui::Binding<Point>([this] { return location; }, [this](Point p) { location = p; }));
        core->parentSize = parent;
        core->draggableViewSize = overlay;
    }
    // A drag that grabs the overlay at its centre and is predicted to end at `end` (global).
    void fling(Point end) {
        // The change at the current centre records a grab with no offset. The predicted end can
        // then be read directly as the new centre, before clamping.
        core->dragChanged(makeDragValue(location, {}, location, {}));
        core->dragEnded(makeDragValue(end, {}, end, {}));
    }
};

TEST(DraggableOverlay, ClampedPositionKeepsAMarginOrLetsTheOverlayLeaveWhenMinimizable) {
    constexpr Float far = 1e6;
    struct Case {
        const char* name;
        bool canMinimize;
        Size parent;
        Float inset;
        Point low, high;
    };
    // A margin of 10 plus half the size gives 110 and 60. When minimizable, x may run from -100 to
    // 1100, wholly outside, while y keeps the overlay inside. A parent 215 wide leaves 15 spare,
    // 7.5 on each side, so x has the single value 107.5. An inset of 215 moves the minimizable
    // bounds inwards: -100 + 215 = 115. For the inset of 500 the upper x is 1000 - 100 - 500 =
    // 400, without the margin added, and it wins over a larger lower bound.
    const Case cases[] = {
        {"margin 10", false, {1000, 800}, 0, {110, 60}, {890, 740}},
        {"minimizable, inset 0", true, {1000, 800}, 0, {-100, 50}, {1100, 750}},
        {"215 wide: the slack 7.5 is the margin", false, {215, 800}, 0, {107.5, 57.5}, {107.5, 742.5}},
        {"restoring inset 215", true, {1000, 800}, 215, {115, 265}, {885, 535}},
        {"an inverted range takes its upper bound", false, {1000, 800}, 500, {400, 250}, {400, 250}},
    };
    for (const auto& c : cases) {
        OverlayFixture f(c.canMinimize, c.parent);
        EXPECT_EQ(f.core->clampedPosition({-far, -far}, c.inset), c.low) << c.name;
        EXPECT_EQ(f.core->clampedPosition({far, far}, c.inset), c.high) << c.name;
    }
    OverlayFixture insets(false);
    // The safe area adds to the margin: 30 + 10 + 50 = 90 at the top and 800 - 20 - 10 - 50 = 720
    // at the bottom.
    insets.core->safeAreaInsets = {30, 0, 20, 0};
    EXPECT_EQ(insets.core->clampedPosition({-far, -far}, 0).y, 90);
    EXPECT_EQ(insets.core->clampedPosition({far, far}, 0).y, 720);
}

TEST(DraggableOverlay, ReleaseNearAnEdgeMinimizesAndTheTabRestores) {
    OverlayFixture f(true);
    f.core->hasAppeared = true;
    // A centre at 104 leaves a gap of 104 - 100 = 4 to the leading edge, small enough to park the
    // overlay at -100.
    f.fling({104, 400});
    EXPECT_EQ(f.location, (Point{-100, 400}));
    EXPECT_EQ(f.core->minimizedEdge(f.location.x), Edge::leading);
    EXPECT_EQ(f.core->minimizeProgress(), 1);
    EXPECT_TRUE(f.core->isMinimizedAndIdle());
    EXPECT_FALSE(f.core->usesWholeOverlayDrag());
    EXPECT_EQ(f.core->minimizedTab(),
              (DraggableOverlayCore::MinimizedTab{Edge::leading, 20, 100, 0, 1, 100, 10}));
    EXPECT_EQ(f.core->overlayBlurRadius(), 3);

    // Restoring brings the centre to 115, so the overlay's edge is 15 points inside. That is
    // beyond the gap of 10 that still counts as minimized, so the tab goes away.
    f.core->restoreFromMinimized();
    EXPECT_EQ(f.location, (Point{115, 400}));
    EXPECT_FALSE(f.core->minimizedEdge(f.location.x).has_value());
    EXPECT_FALSE(f.core->minimizedTab().has_value());

    struct Case {
        const char* name;
        bool canMinimize;
        Float endX;
        Float storedX;
        std::optional<Edge> edge;
        double progress;
    };
    // Two limits are at work on the gap between the overlay's edge and the parent's. A gap of 5
    // parks the overlay (1000 - 895 - 100 = 5) and 6 does not, yet a gap up to 10 already counts
    // as minimized. Between them the overlay is minimized with progress 0.
    const Case cases[] = {
        {"trailing gap 5 parks past the right edge", true, 895, 1100, Edge::trailing, 1},
        {"a gap of 6 stays and counts as minimized at progress 0", true, 106, 106, Edge::leading, 0},
        {"a gap of exactly 10 still counts as minimized", true, 110, 110, Edge::leading, 0},
        {"a gap of 11 is not minimized", true, 111, 111, std::nullopt, 0},
        {"without minimizing the snap rests on the margin", false, 104, 110, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        OverlayFixture g(c.canMinimize);
        g.fling({c.endX, 400});
        EXPECT_EQ(g.location.x, c.storedX) << c.name;
        EXPECT_EQ(g.core->minimizedEdge(g.location.x), c.edge) << c.name;
        EXPECT_DOUBLE_EQ(g.core->minimizeProgress(), c.progress) << c.name;
        // The tab shows whenever minimized and takes the tap even while transparent.
        EXPECT_EQ(g.core->minimizedTab().has_value(), c.edge.has_value()) << c.name;
    }

    // Leading wins when both gaps are small; an overlay of unknown size is never minimized.
    OverlayFixture wide(true, {100, 800}, {200, 100});
    // The overlay is wider than its parent, so at centre 50 both gaps are 50 - 100 = -50 and the
    // order of the checks decides.
    EXPECT_EQ(wide.core->minimizedEdge(50), Edge::leading);
    OverlayFixture unknown(true, {1000, 800}, {0, 0});
    // With a size of 0 the gap at x = 0 would be 0 and would pass the limit, so an unmeasured
    // overlay has to be ruled out separately.
    EXPECT_FALSE(unknown.core->minimizedEdge(0).has_value());
}

TEST(DraggableOverlay, DragFollowsTheFingerAndHandlesNeverGoNegative) {
    OverlayFixture f(false);
    f.core->parentOrigin = {50, 20};
    f.core->hasAppeared = true;
    EXPECT_TRUE(f.core->positionAnimation().has_value());
    EXPECT_EQ(f.core->positionAnimation()->blendDuration, 2);
    // Grab 10 points left of the centre (global = local + origin).
    f.core->dragChanged(makeDragValue({540, 420}, {}, {540, 420}, {}));
    EXPECT_TRUE(f.core->isDragging());
    // There is no position animation during a drag, as it would make the overlay trail behind the
    // finger.
    EXPECT_FALSE(f.core->positionAnimation().has_value());
    // Global 640 less the origin's 50 is 590 in the parent, and the 10 points kept from the grab
    // make 600.
    f.core->dragChanged(makeDragValue({640, 520}, {}, {640, 520}, {}));
    EXPECT_EQ(f.core->dragLocation(), (Point{600, 500}));
    EXPECT_EQ(f.core->currentLocation(), (Point{600, 500}));
    EXPECT_EQ(f.location, (Point{500, 400})) << "the binding moves at the end";
    // A non-finite point is dropped and the last good position stays, so it cannot reach the
    // binding.
    f.core->dragChanged(makeDragValue({std::numeric_limits<Float>::infinity(), 0}, {}, {}, {}));
    EXPECT_EQ(f.core->dragLocation(), (Point{600, 500}));
    // The resting place comes from the predicted end, not from the finger: 740 - 50 + 10 = 700.
    f.core->dragEnded(makeDragValue({640, 520}, {}, {740, 520}, {}));
    EXPECT_EQ(f.location, (Point{700, 500}));
    EXPECT_FALSE(f.core->dragLocation().has_value());

    // A detach with nothing attached must leave the count at 0. At -1 the next attach would only
    // bring it back to 0, and the whole overlay would go on taking the drag beside its handle.
    f.core->updateHandleAttachment(false);
    EXPECT_EQ(f.core->handleAttachmentCount(), 0);
    EXPECT_TRUE(f.core->usesWholeOverlayDrag());
    EXPECT_FALSE(f.core->offersHandleDrag());
    f.core->updateHandleAttachment(true);
    EXPECT_FALSE(f.core->usesWholeOverlayDrag());
    EXPECT_TRUE(f.core->offersHandleDrag());
}

TEST(DraggableOverlay, AHandleRegistersOnAppearanceAndTheOverlayHandsItTheDrag) {
    Point location{200, 150};
    auto root = [&] {
        return draggableOverlay(
            ui::Color(platform::ui::Color::white()),
            ui::Binding<Point>([&] { return location; }, [&](Point p) { location = p; }), true,
            draggableOverlayHandle(ui::Text("grip").tag(platform::Any(std::string("grip")))).frame(100, 50));
    };
    platform::ui::testing::TestHost host(root(), {400, 300});
    // The handle registers when it appears, after the first build. Setting the root again lets the
    // dump show the overlay with its own gesture withdrawn.
    host.hostingView->setRootView(root());
    host.settle();
    const std::string dump = host.dump();
    EXPECT_NE(dump.find("highPriorityGesture=handle minimumDistance=10 space=global"), std::string::npos)
        << dump;
    EXPECT_NE(dump.find("highPriorityGesture=none"), std::string::npos)
        << "the whole overlay yields to the handle";
    EXPECT_NE(dump.find("position=(200, 150)"), std::string::npos) << dump;
}

} // namespace
} // namespace vtr

namespace vtr {
namespace {

TEST(DraggableOverlay, APointerDragMinimizesAndATapOnTheTabRestores) {
    Point location{200, 150};
    auto root = [&] {
        return draggableOverlay(ui::Color(platform::ui::Color::white()),
                                ui::Binding<Point>([&] { return location; }, [&](Point p) { location = p; }),
                                true, ui::Color(platform::ui::Color::black()).frame(100, 50));
    };
    platform::ui::testing::TestHost host(root(), {400, 300});
    // The drag begins 37 points in, so the finger holds the overlay 37 points right of its centre.
    host.drag({200, 150}, {52, 150}, 4, {}, Point{15, 150});
    // The overlay is 100 wide. The predicted 15 plus the 37 held from the grab puts its centre at
    // 52, a gap of 2, so it parks at -50.
    EXPECT_EQ(location, (Point{-50, 150})) << "parked past the leading edge";
    // The location is a plain variable, so the root is set again to build the tree, tab included,
    // from the parked position.
    host.hostingView->setRootView(root());
    host.settle();
    ASSERT_NE(host.find(platform::Any(std::string("minimizedTab"))), nullptr);
    // The tab is 20 points wide at the leading edge, so a tap at x = 10 hits it, level with the
    // overlay's centre.
    host.tap({10, 150});
    EXPECT_EQ(location, (Point{65, 150})) << "restored 15 points inside";
}

} // namespace
} // namespace vtr
