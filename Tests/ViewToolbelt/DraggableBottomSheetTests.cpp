/*
 * Exercises a bottom sheet's drag handling, first on its core with plain variables behind the
 * bindings, then in a hosted view tree. A vertical drag change stores the translation, mirrors it
 * for the caller and updates the dragging flag; the drag end picks a stop or dismisses, then
 * returns all three to rest. Heights are measured up from the bottom, so a downward drag, which is
 * positive, shrinks the sheet.
 */
#include "ViewToolbelt/Presentation/DraggableBottomSheet.h"

#include "Platform/UI/Testing/TestHost.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace vtr {
namespace {

namespace ui = platform::ui::declarative;
using platform::ui::testing::TestHost;

// A sheet's caller: the committed height, the mirror of the drag and the dismissals.
struct Caller {
    // The translation stands for the gesture's own state and the offset for the caller's copy of
    // it, so the tests can check that both change and reset together.
    Float translation = 0, height = 300, offset = 0;
    bool dragging = false;
    int dismissals = 0;

    // The bindings capture this, so the caller must stay in place and outlive the core. They read
    // the fields on each call, which lets a test change the height between two calls on one core.
    DraggableBottomSheetCore core(std::optional<Float> minHeight, Float ideal, std::optional<Float> maxHeight,
                                  Float threshold) {
        return {minHeight,
                ideal,
                maxHeight,
                threshold,
                ui::Binding<Float>([this] { return translation; }, [this](Float v) { translation = v; }),
                ui::Binding<Float>([this] { return height; }, [this](Float v) { height = v; }),
                ui::Binding<Float>([this] { return offset; }, [this](Float v) { offset = v; }),
                ui::Binding<bool>([this] { return dragging; }, [this](bool v) { dragging = v; }),
                [this] { ++dismissals; }};
    }
};

// A vertical drag of `dy` whose pointer is predicted to move `flick` further.
DragValue drag(Float dy, Float flick = 0, Float dx = 0) {
    // The location is the same for each drag; the predicted end is ahead of it by the flick alone,
    // in both the point and the translation. A flick of 0 is thus a release at rest.
    return makeDragValue({100, 400}, {dx, dy}, {100, 400 + flick}, {dx, dy + flick});
}

TEST(DraggableBottomSheet, ReleaseSettlesOnTheNearestStopOrFlicksOneStop) {
    constexpr Float H = 800;
    struct Case {
        const char* name;
        // Without a minimum the lowest stop is 0, and settling there dismisses. Without a maximum
        // the top stop is the container height.
        std::optional<Float> minHeight, maxHeight;
        Float threshold, committed;
        DragValue release;
        Float heightAfter;
        int dismissals;
    };
    // A slow release compares the dragged height with the stops: 300 - 280 = 20 is nearest 0. Ties
    // go up: 300 + 250 = 550 lies midway between 300 and 800 and ends at 800. A flick moves one
    // stop from the committed height instead, so 500 goes to 300 even when dragged to 20. The
    // thresholds 400 and 399.9 show that a predicted 100 points measure as 400. Equal horizontal
    // and vertical movement, as in 280 by 280, counts as horizontal.
    const Case cases[] = {
        {"slow release near 0 without a minimum dismisses, height unchanged",
         {},
         {},
         300,
         300,
         drag(280),
         300,
         1},
        {"the same with a minimum settles on it", 100, {}, 300, 300, drag(280), 100, 0},
        {"flick down from 500 settles on the ideal", {}, {}, 300, 500, drag(10, 200), 300, 0},
        {"flick down from above the ideal ignores a projection below the minimum",
         100,
         {},
         300,
         500,
         drag(480, 200),
         300,
         0},
        {"flick down from the ideal dismisses without a minimum", {}, {}, 300, 300, drag(10, 200), 300, 1},
        {"flick up from the ideal goes to the top", {}, {}, 300, 300, drag(-10, -200), 800, 0},
        {"flick up from below the ideal goes to the ideal", 100, {}, 300, 100, drag(-10, -200), 300, 0},
        {"halfway between the ideal and the top goes up", {}, {}, 300, 300, drag(-250), 800, 0},
        {"halfway between the minimum and the ideal goes to the ideal", 100, {}, 300, 300, drag(100), 300, 0},
        {"a flick measure equal to the threshold is no flick", {}, {}, 400, 300, drag(-1, -100), 300, 0},
        {"just above the threshold it is", {}, {}, 399.9, 300, drag(-1, -100), 800, 0},
        {"a maximum below the container is the top stop", {}, 600, 300, 300, drag(-200), 600, 0},
        {"a horizontal release changes nothing", {}, {}, 300, 300, drag(280, 0, 280), 300, 0},
        {"non-finite values are ignored",
         {},
         {},
         300,
         300,
         drag(std::numeric_limits<Float>::quiet_NaN(), 0),
         300,
         0},
    };
    for (const auto& c : cases) {
        Caller caller;
        caller.height = c.committed;
        const auto core = caller.core(c.minHeight, 300, c.maxHeight, c.threshold);
        // The release is sent as a change first, as in a live gesture, so that a vertical drag
        // leaves a translation, an offset and a flag for the end to clear.
        core.dragChanged(c.release, H);
        core.dragEnded(c.release, H);
        EXPECT_EQ(caller.height, c.heightAfter) << c.name;
        EXPECT_EQ(caller.dismissals, c.dismissals) << c.name;
        EXPECT_FALSE(caller.dragging) << c.name;
        EXPECT_EQ(caller.translation, 0) << c.name << ": the gesture state returns to rest";
        EXPECT_EQ(caller.offset, 0) << c.name << ": the mirror follows the reset";
    }
}

TEST(DraggableBottomSheet, DisplayedHeightDraggingFlagAndAppearance) {
    constexpr Float H = 800;
    Caller caller;
    auto core = caller.core(std::nullopt, 300, std::nullopt, 300);
    core.appear();
    EXPECT_EQ(caller.height, 300);

    core.dragChanged(drag(-100), H);
    EXPECT_EQ(caller.translation, -100);
    EXPECT_EQ(caller.offset, -100);
    EXPECT_TRUE(caller.dragging);
    // The translation is subtracted from the committed height: 300 + 100 = 400. At -900 the sum of
    // 1200 is cut to the container's 800.
    EXPECT_EQ(core.sheetHeight(-100, H), 400);
    EXPECT_EQ(core.sheetHeight(-900, H), 800) << "clamped to the container";
    // Here 40 points sideways outweigh 30 down, so the flag drops while the translation stays as
    // it was. Storing 30 would make the sheet jump.
    core.dragChanged(drag(30, 0, 40), H);
    EXPECT_FALSE(caller.dragging) << "a horizontal change";
    EXPECT_EQ(caller.translation, -100) << "keeps the last vertical translation";

    // At the top, heading up: not dragging; heading down: dragging.
    caller.height = 800;
    caller.translation = 0;
    // The translation is -30 in both calls, so the heading comes from the predicted end: 10 points
    // further up or 10 points back down.
    core.dragChanged(drag(-30, -10), H);
    EXPECT_FALSE(caller.dragging);
    core.dragChanged(drag(-30, 10), H);
    EXPECT_TRUE(caller.dragging);

    // With no translation the displayed height is the committed one. At 800 it fills the
    // container, so the indicator, the corner radius and the shadow go and the safe area is
    // ignored; at 300 they are back.
    caller.translation = 0;
    EXPECT_EQ(core.appearance(H, true),
              (DraggableBottomSheetAppearance{std::nullopt, 0, 0, 8, {0, -2}, true, 16}));
    caller.height = 300;
    EXPECT_EQ(core.appearance(H, true),
              (DraggableBottomSheetAppearance{
                  DraggableBottomSheetAppearance::Indicator{36, 4, 6}, 24, 0.2, 8, {0, -2}, false, 16}));
    // The second argument alone takes the shadow's opacity from 0.2 to 0 at the same height.
    EXPECT_EQ(core.appearance(H, false).shadowOpacity, 0);

    // A minimum at or above the top stop leaves the height unclamped.
    auto unclamped = caller.core(900, 300, std::nullopt, 300);
    // The lower bound of 900 exceeds the top stop of 800, so there is no valid range to clamp to
    // and 300 + 600 = 900 passes through.
    EXPECT_EQ(unclamped.sheetHeight(-600, H), 900);
}

TEST(DraggableBottomSheet, NodeRestsOnTheIdealHeightAtTheBottomWithItsConstants) {
    Caller caller;
    // Starting from 0 shows that the 300 checked below is written by the sheet when it appears.
    caller.height = 0;
    DraggableBottomSheet sheet{
        ui::Binding<Float>([&] { return caller.height; }, [&](Float v) { caller.height = v; }),
        ui::Binding<Float>::constant(0),
        ui::Binding<bool>::constant(false),
        std::nullopt,
        300,
        std::nullopt};
    sheet.content = ui::Text("content").tag(platform::Any(1));
    TestHost host(ui::AnyView(sheet), {400, 800});
    // The root is set again so that the dump comes from a tree built after the sheet wrote its
    // height.
    host.hostingView->setRootView(ui::AnyView(sheet));
    host.settle();
    EXPECT_EQ(caller.height, 300);
    const std::string dump = host.dump();
    EXPECT_NE(
        dump.find("indicator=36x4@6 radius=24 shadow=0.2/8@(0,-2) ignoresSafeArea=false bottomPadding=16 "
                  "spring=0.3/0.85/0.25"),
        std::string::npos)
        << dump;
    EXPECT_NE(dump.find("minimumDistance=20 space=local"), std::string::npos) << dump;
}

} // namespace
} // namespace vtr

namespace vtr {
namespace {

// In a container 800 high, a sheet of 300 has its top edge at 500, so the press at 560 lands on
// it.
TEST(DraggableBottomSheet, APointerDragThroughTheTreeReachesTheCore) {
    Caller caller;
    DraggableBottomSheet sheet{
        ui::Binding<Float>([&] { return caller.height; }, [&](Float v) { caller.height = v; }),
        ui::Binding<Float>([&] { return caller.offset; }, [&](Float v) { caller.offset = v; }),
        ui::Binding<bool>([&] { return caller.dragging; }, [&](bool v) { caller.dragging = v; }),
        std::nullopt,
        300,
        std::nullopt};
    sheet.content = ui::Text("content");
    sheet.dismiss = [&] { ++caller.dismissals; };
    TestHost host(ui::AnyView(sheet), {400, 800});
    // The panel is as wide as its content, at the leading edge.
    host.mouseDown({20, 560});
    // Moving 40 points passes the gesture's minimum distance of 20. The offset is then the full
    // 40, not the part beyond the minimum.
    host.mouseDragged({20, 600});
    EXPECT_EQ(caller.offset, 40);
    EXPECT_TRUE(caller.dragging);
    host.mouseDragged({20, 800});
    // The pointer has moved 240 points, leaving a height of 60, which is nearer to 0 than to 300.
    // The predicted end equals the release point, so no flick is involved.
    host.mouseUp({20, 800}, 1, platform::ui::Point{20, 800});
    EXPECT_EQ(caller.dismissals, 1) << "a slow release near 0 without a minimum";
    EXPECT_EQ(caller.height, 300);
    EXPECT_FALSE(caller.dragging);
    EXPECT_EQ(caller.offset, 0);
}

} // namespace
} // namespace vtr
