/*
 * Tests the overlay sheet at two levels: `OverlaySheetCore` directly, with a manual clock, and the
 * `OverlaySheet` view inside a `TestHost`. At core level `SheetFixture` stands in for the view: it
 * supplies the bindings, records animations and writes, and the tests call `appear`,
 * `isPresentedChanged` and the drag methods themselves. Time moves only when a test advances it,
 * so the 350 ms entry and 300 ms exit can be checked to the millisecond. A drag is a run of
 * `dragChanged` calls closed by `dragEnded`, `gestureReset` or both.
 */
#include "ViewToolbelt/Presentation/OverlaySheet.h"

#include "Platform/UI/Application/MainLoopDriver.h"
#include "Platform/UI/Testing/TestHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vtr {
namespace {

namespace ui = platform::ui::declarative;
using namespace std::chrono_literals;
using Phase = OverlaySheetCore::Phase;
// Sheet height used throughout the core tests. Expected values scale with it: the largest offset
// of 625 is 1.25 * H, and a drag of 100 is a fifth of the way down.
constexpr Float H = 500;

// Without `predicted` the predicted end equals the current translation, which models a release
// with no extra momentum. Only the vertical part can be predicted separately.
DragValue drag(Float dx, Float dy, std::optional<Float> predicted = std::nullopt) {
    const Float p = predicted.value_or(dy);
    return makeDragValue({100, 100 + dy}, {dx, dy}, {100, 100 + p}, {dx, p});
}

// The callbacks given to the core capture `this`, so a fixture must stay where it was built and
// not be copied or moved.
struct SheetFixture {
    platform::ManualClock clock;
    // Takes the clock declared above it, so the order of these two members matters.
    platform::ui::MainLoopDriver driver{clock};
    bool presented = false;
    int dismissals = 0;
    Float progress = 0, translation = 0;
    int progressWrites = 0, translationWrites = 0;
    std::vector<std::optional<std::string>> animations;
    std::shared_ptr<OverlaySheetCore> core;

    explicit SheetFixture(bool reduceMotion = false) {
        core = std::make_shared<OverlaySheetCore>(
            ui::Binding<bool>([this] { return presented; }, [this](bool v) { presented = v; }), clock,
            platform::MainQueue::shared());
        core->reduceMotion = reduceMotion;
        core->onDismiss = [this] { ++dismissals; };
        core->presentationProgress = ui::Binding<Float>([this] { return progress; },
                                                        [this](Float v) {
                                                            progress = v;
                                                            ++progressWrites;
                                                        });
        core->dragTranslation = ui::Binding<Float>([this] { return translation; },
                                                   [this](Float v) {
                                                       translation = v;
                                                       ++translationWrites;
                                                   });
        // Applies the change at once and only notes the animation. Offsets set inside `change`
        // therefore read as their end values right away, while phase changes still wait for the
        // clock. The label joins curve and response, and `std::to_string` prints six decimals, as
        // in "interactiveSpring 0.300000".
        core->perform = [this](std::optional<ui::Animation> animation, const std::function<void()>& change) {
            animations.push_back(
                animation ? std::optional(animation->curve + " " + std::to_string(animation->response))
                          : std::nullopt);
            change();
        };
    }
    // The main queue is shared between tests. Running what is left here, after letting go of the
    // core, happens while the clock and counters still exist and keeps that work out of the next
    // test.
    ~SheetFixture() {
        core.reset();
        driver.runUntilIdle();
    }
    // Sets the binding before `appear`, as a view would find it. A failed `ASSERT_EQ` leaves only
    // this helper, not the calling test.
    void show() {
        presented = true;
        core->appear(H);
        driver.advance(350ms);
        ASSERT_EQ(core->phase(), Phase::shown);
    }
    void release(const DragValue& value) {
        core->dragChanged(value, H);
        core->dragEnded(value, H);
        core->gestureReset();
    }
};

// With H = 500 a release at 120 settles and one at 121 dismisses, so the limit lies below the 125
// that 500 / 4 gives. Translation and prediction are each enough on their own: 30 points dragged
// with 200 predicted dismisses, with 120 predicted it does not.
TEST(OverlaySheet, ReleaseDismissesBeyondAQuarterOfTheHeightByTranslationOrPrediction) {
    struct Case {
        const char* name;
        DragValue value;
        bool dismisses;
    };
    const Case cases[] = {
        {"120 settles", drag(0, 120), false},
        {"121 dismisses", drag(0, 121), true},
        {"a predicted 200 at 30 dismisses", drag(0, 30, 200), true},
        {"a predicted 120 at 30 settles", drag(0, 30, 120), false},
    };
    for (const auto& c : cases) {
        SheetFixture f;
        f.show();
        f.core->dragChanged(c.value, H);
        EXPECT_EQ(f.core->dragOffset(), c.value.translation.height) << c.name;
        f.core->dragEnded(c.value, H);
        if (c.dismisses) {
            EXPECT_FALSE(f.presented) << c.name;
            EXPECT_EQ(f.core->phase(), Phase::dismissing) << c.name;
            // Already H although no time has passed, because the fixture's `perform` applies the
            // target immediately.
            EXPECT_EQ(f.core->baseOffset(), H) << c.name << ": leaves from where it is, towards H";
            // One millisecond short of the 300 ms exit: the binding is already false, but
            // `onDismiss` must wait until the sheet is gone.
            f.driver.advance(299ms);
            EXPECT_EQ(f.dismissals, 0) << c.name;
            f.driver.advance(1ms);
            EXPECT_EQ(f.core->phase(), Phase::hidden) << c.name;
            EXPECT_EQ(f.dismissals, 1) << c.name;
            EXPECT_EQ(f.progress, 0) << c.name;
        } else {
            EXPECT_TRUE(f.presented) << c.name;
            EXPECT_EQ(f.core->phase(), Phase::shown) << c.name;
            EXPECT_EQ(f.core->dragOffset(), 0) << c.name;
            EXPECT_EQ(f.animations.back(), "interactiveSpring 0.300000") << c.name << ": the settle spring";
            // Well past the length of an exit, to show that a settled sheet has no dismissal still
            // pending.
            f.driver.advance(1s);
            EXPECT_EQ(f.dismissals, 0) << c.name;
        }
    }
}

// The axis is chosen once a drag goes beyond 6 points and then holds for the session. After (10,
// 9) the sheet ignores a later 200 points downwards; after (6, 6) nothing is locked yet, so the
// same movement locks vertical and dismisses.
TEST(OverlaySheet, AxisLockBeyondSixPointsTiesVerticalAndOffsetsStayInRange) {
    struct Case {
        const char* name;
        DragValue first;
        std::optional<OverlaySheetCore::AxisLock> lock;
    };
    const Case cases[] = {
        {"(6, 6) locks nothing", drag(6, 6), std::nullopt},
        {"(10, 9) locks horizontal", drag(10, 9), OverlaySheetCore::AxisLock::horizontal},
        {"(10, 10) locks vertical", drag(10, 10), OverlaySheetCore::AxisLock::vertical},
    };
    for (const auto& c : cases) {
        SheetFixture f;
        f.show();
        f.core->dragChanged(c.first, H);
        ASSERT_TRUE(f.core->dragSession().has_value()) << c.name;
        EXPECT_EQ(f.core->dragSession()->axisLock, c.lock) << c.name;
        f.core->dragChanged(drag(10, 200), H);
        EXPECT_EQ(f.core->dragOffset(), c.lock == OverlaySheetCore::AxisLock::horizontal ? 0 : 200) << c.name;
        f.core->dragEnded(drag(10, 200), H);
        EXPECT_EQ(f.presented, c.lock == OverlaySheetCore::AxisLock::horizontal) << c.name;
    }

    SheetFixture f;
    f.show();
    // Offsets are clamped to between 0 and 1.25 * H: 2000 becomes 625 and -40 becomes 0. These
    // calls continue a single drag, so the limits hold within a session too.
    f.core->dragChanged(drag(0, 2000), H);
    EXPECT_EQ(f.core->dragOffset(), 625);
    EXPECT_LE(f.core->resolvedOffset(H), 625);
    f.core->dragChanged(drag(0, -40), H);
    EXPECT_EQ(f.core->dragOffset(), 0) << "back above the start";
    EXPECT_EQ(f.core->resolvedOffset(H), 0);
    EXPECT_EQ(f.core->progress(0), 0);
    f.core->dragChanged(drag(0, 100), H);
    // 100 of 500 points down leaves 0.8 of the sheet in view, and the scrim scales its full 0.32
    // by that share.
    EXPECT_DOUBLE_EQ(f.core->scrimOpacity(H), 0.32 * 0.8);
}

// The clock is never advanced in this test: with reduced motion, appearing and dismissing finish
// inside the call itself, including `onDismiss` and the progress write.
TEST(OverlaySheet, ReduceMotionIsSynchronousAndWritesOnlyChanges) {
    SheetFixture f(true);
    f.presented = true;
    f.core->appear(H);
    EXPECT_EQ(f.core->phase(), Phase::shown);
    EXPECT_FALSE(f.core->hasLiveTransition());
    EXPECT_EQ(f.progress, 1);
    const int writes = f.progressWrites;
    f.core->appear(H);
    EXPECT_EQ(f.progressWrites, writes) << "an equal progress is not written again";
    EXPECT_EQ(f.translationWrites, 0);

    // No view tree watches the binding at this level, so a test changes the value and then reports
    // the change itself.
    f.presented = false;
    f.core->isPresentedChanged(false, H);
    EXPECT_EQ(f.core->phase(), Phase::hidden);
    EXPECT_EQ(f.dismissals, 1);
    EXPECT_EQ(f.progress, 0);
}

TEST(OverlaySheet, ADisappearMidDismissalResumesOnTheNextAppearSoOnDismissIsNeverLost) {
    SheetFixture f;
    f.show();
    f.presented = false;
    f.core->isPresentedChanged(false, H);
    f.driver.advance(100ms);
    // Disappearing stops the running exit without finishing it. The phase stays `dismissing` as
    // the record that an `onDismiss` is still owed, and a full second changes nothing until the
    // next `appear` takes it up again.
    f.core->disappear();
    f.driver.advance(1s);
    EXPECT_EQ(f.core->phase(), Phase::dismissing) << "the phase stays";
    EXPECT_EQ(f.dismissals, 0);
    f.core->appear(H);
    f.driver.advance(300ms);
    EXPECT_EQ(f.core->phase(), Phase::hidden);
    EXPECT_EQ(f.dismissals, 1);

    // Shown again during a dismissal: restarts from hidden, no onDismiss.
    SheetFixture g;
    g.show();
    g.presented = false;
    g.core->isPresentedChanged(false, H);
    g.presented = true;
    g.core->isPresentedChanged(true, H);
    EXPECT_EQ(g.core->phase(), Phase::presenting);
    EXPECT_EQ(g.core->baseOffset(), 0);
    // Long enough for both the abandoned exit and the new entry, so a leftover completion of the
    // old dismissal would show up as a count of 1 or a hidden sheet.
    g.driver.advance(1s);
    EXPECT_EQ(g.core->phase(), Phase::shown);
    EXPECT_EQ(g.dismissals, 0);
}

// Whether the sheet may take over is settled early in the drag. In the second row the scroll view
// reaches its top only after the first change, and the sheet still does not move for the rest of
// that drag.
TEST(OverlaySheet, TakesOverFromAScrollViewAtItsTopAndGivesScrollingBack) {
    struct Case {
        const char* name;
        bool atTopAtStart;
        std::vector<bool> switches;
        Float offsetAfter;
    };
    const Case cases[] = {
        {"at the top: off once, back on once at the end", true, {false, true}, 150},
        {"away from the top: never moves, even once at the top", false, {}, 0},
    };
    for (const auto& c : cases) {
        SheetFixture f;
        bool atTop = c.atTopAtStart;
        std::vector<bool> switches;
        // The first callback tells the core whether the content is at its top, the second lets it
        // turn scrolling off and on. Each switch is recorded in order, so a repeated call would
        // show.
        f.core->scrollState =
            OverlaySheetScrollState{[&] { return atTop; }, [&](bool on) { switches.push_back(on); }};
        f.show();
        f.core->dragChanged(drag(0, 10), H);
        atTop = true;
        f.core->dragChanged(drag(0, 100), H);
        f.core->dragChanged(drag(0, 150), H);
        EXPECT_EQ(f.core->dragOffset(), c.offsetAfter) << c.name;
        f.core->dragEnded(drag(0, 150, 150), H);
        // Follows `dragEnded` here; scrolling was already given back, so the reset must not add
        // another `true`.
        f.core->gestureReset();
        EXPECT_EQ(switches, c.switches) << c.name;
    }

    // A cancelled drag (no end event) closes its session through the gesture reset.
    SheetFixture f;
    std::vector<bool> switches;
    f.core->scrollState =
        OverlaySheetScrollState{[] { return true; }, [&](bool on) { switches.push_back(on); }};
    f.show();
    f.core->dragChanged(drag(0, 50), H);
    // The only closing call this drag gets. It has to switch scrolling back on, return the offset
    // to 0 and drop the session, or the content would stay unable to scroll.
    f.core->gestureReset();
    EXPECT_EQ(switches, (std::vector{false, true}));
    EXPECT_EQ(f.core->dragOffset(), 0);
    EXPECT_FALSE(f.core->dragSession().has_value());
}

TEST(OverlaySheet, NodeSlidesInOverTheScrimAndHidesAfterTheBindingClears) {
    bool presented = false;
    int dismissals = 0;
    // Builds a fresh description on each call. Changing the local `presented` does not tell the
    // tree anything, so each change is followed by `setRootView(root())`.
    auto root = [&] {
        return ui::AnyView(OverlaySheet{
            ui::Binding<bool>([&] { return presented; }, [&](bool v) { presented = v; }), true, std::nullopt,
            std::nullopt, std::nullopt, [&] { ++dismissals; }, ui::Text("content")});
    };
    platform::ui::testing::TestHost host(root(), {400, 500});
    // A hidden sheet has no node in the tree at all, which is checked again after the exit.
    EXPECT_EQ(host.find(platform::Any(std::string("sheet"))), nullptr);
    presented = true;
    host.hostingView->setRootView(root());
    host.settle();
    host.advance(350ms);
    auto* sheet = host.find(platform::Any(std::string("sheet")));
    ASSERT_NE(sheet, nullptr);
    // A minimum distance of 0 reports movement from the start and leaves the 6-point axis decision
    // to the core. Global coordinates do not shift while the sheet moves under the pointer.
    EXPECT_NE(host.dump().find("minimumDistance=0 space=global"), std::string::npos);
    presented = false;
    host.hostingView->setRootView(root());
    host.settle();
    host.advance(300ms);
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(host.find(platform::Any(std::string("sheet"))), nullptr);
}

} // namespace
} // namespace vtr

namespace vtr {
namespace {

TEST(OverlaySheet, APointerDragBeyondTheThresholdDismissesThroughTheTree) {
    // Presented from the first description, so the entry runs without describing the tree again.
    bool presented = true;
    int dismissals = 0;
    Float translation = 0;
    auto root = [&] {
        return ui::AnyView(OverlaySheet{
            ui::Binding<bool>([&] { return presented; }, [&](bool v) { presented = v; }), true, std::nullopt,
            std::nullopt, ui::Binding<Float>([&] { return translation; }, [&](Float v) { translation = v; }),
            [&] { ++dismissals; }, ui::Text("content")});
    };
    platform::ui::testing::TestHost host(root(), {400, 500});
    host.advance(350ms);
    host.mouseDown({200, 100});
    host.mouseDragged({200, 150});
    // 150 - 100 = 50 points, written to the translation binding during the drag itself and not
    // only on release.
    EXPECT_EQ(translation, 50);
    host.mouseDragged({200, 300});
    // The travel is now 300 - 100 = 200 points, beyond the limit by translation alone.
    host.mouseUp({200, 300}, 1, platform::ui::Point{200, 300});
    EXPECT_FALSE(presented);
    // The release has already cleared the binding. Describing the tree with that value must not
    // start or count a second dismissal, hence exactly 1 after the 300 ms exit.
    host.hostingView->setRootView(root());
    host.settle();
    host.advance(300ms);
    EXPECT_EQ(dismissals, 1);
}

} // namespace
} // namespace vtr
