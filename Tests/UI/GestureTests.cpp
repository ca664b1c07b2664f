/*
 * Sends simulated pointer, scroll and cursor input through declarative views and checks which
 * handlers run and with what values. A typical test builds a view, gives it to a TestHost, sends
 * events to the host and compares what the handlers wrote into local variables. Handlers capture
 * those variables by reference, so they are declared before the host and outlive it. Many tests
 * share square(), whose target covers (50, 40) to (150, 140), so the usual press at (60, 50) lies
 * 10 points inside its corner. Tests that depend on time step it with advance().
 */
#include "Platform/Concurrency/Clock.h"
#include "Platform/UI/Declarative/Declarative.h"
#include "Platform/UI/Events/Cursor.h"
#include "Platform/UI/Testing/TestHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::ui::declarative {
namespace {

using namespace std::chrono_literals;
using testing::TestHost;

AnyView red() {
    return Color(ui::Color::sRGB(1, 0, 0));
}

/// A 100 × 100 square at (50, 40) in a 400 × 300 host, carrying whatever `wrap` adds, in the space
/// "page" whose origin is at (30, 30).
AnyView square(const std::function<AnyView(AnyView)>& wrap) {
    // The tag sits outside whatever `wrap` adds, so find(Any(1)) gives the frame of the wrapped
    // square. The insets start with top, then left: 30 + 20 puts the left edge at 50, and 30 + 10
    // puts the top at 40. The huge maximum frame fills the host and pins the square to its top
    // left.
    return wrap(red().frame(100, 100))
        .tag(Any(1))
        .padding(EdgeInsets{10, 20, 0, 0})
        .coordinateSpace(Any(std::string("page")))
        .frame(AnyView::FrameBounds{.maxWidth = 1e9, .maxHeight = 1e9, .alignment = Alignment::topLeading()})
        .padding(EdgeInsets{30, 30, 0, 0});
}

TEST(Gestures, DragBeginsAfterItsMinimumDistanceAndReportsItsValuesInTheChosenSpace) {
    struct Case {
        const char* name;
        Float minimumDistance;
        CoordinateSpace space;
        // Drags from (60, 50) through (63, 50) to (90, 80).
        std::vector<Point> changedLocations;
        Point startLocation;
    };
    // The spaces differ only in their origin. Local subtracts (50, 40), so (90, 80) becomes (40,
    // 40); "page" subtracts (30, 30), so it becomes (60, 50). With a minimum of 10 the 3-point
    // move to (63, 50) stays silent, while a minimum of 0 reports from the press on.
    const std::vector<Case> cases = {
        {"global, minimum 10", 10, CoordinateSpace::global(), {{90, 80}}, {60, 50}},
        {"global, minimum 0", 0, CoordinateSpace::global(), {{60, 50}, {63, 50}, {90, 80}}, {60, 50}},
        {"local", 10, CoordinateSpace::local(), {{40, 40}}, {10, 10}},
        {"named", 10, CoordinateSpace::named(Any(std::string("page"))), {{60, 50}}, {30, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DragGestureValue> changed, ended;
        auto drag = DragGesture(c.minimumDistance, c.space)
                        .onChanged([&](const DragGestureValue& v) { changed.push_back(v); })
                        .onEnded([&](const DragGestureValue& v) { ended.push_back(v); });
        // A second "page" surrounds the whole tree at the host's origin. It would leave (90, 80)
        // unchanged, so the expected (60, 50) holds only if the nearest enclosing space of that
        // name is used.
        TestHost host(square([&](AnyView v) {
                          return gesture(std::move(v), drag);
                      }).coordinateSpace(Any(std::string("page"))),
                      {400, 300});
        // The expected local and named points are worked out from this frame, so a layout change
        // stops the test here.
        ASSERT_EQ(host.find(Any(1))->frame(), Rect::make(50, 40, 100, 100));
        host.mouseDown({60, 50});
        host.mouseDragged({63, 50});
        host.mouseDragged({90, 80});
        host.mouseUp({90, 80});
        // An assertion rather than an expectation, because the loop indexes the expected list by
        // the number of recorded changes.
        ASSERT_EQ(changed.size(), c.changedLocations.size());
        for (std::size_t i = 0; i < changed.size(); ++i) {
            EXPECT_EQ(changed[i].location, c.changedLocations[i]);
            EXPECT_EQ(changed[i].startLocation, c.startLocation);
        }
        ASSERT_EQ(ended.size(), 1u);
        // The same for every case: both ends shift by the same origin, so (90, 80) minus (60, 50)
        // stays (30, 30).
        EXPECT_EQ(ended[0].translation, (Size{30, 30}));
    }
}

TEST(Gestures, APressThatNeverMovesFarEnoughIsNoDrag) {
    int calls = 0;
    auto drag = DragGesture(10)
                    .onChanged([&](const DragGestureValue&) { ++calls; })
                    .onEnded([&](const DragGestureValue&) { ++calls; });
    TestHost host(square([&](AnyView v) { return gesture(std::move(v), drag); }));
    // Moves 9 points, one short of the minimum. Both handlers raise the same counter, so zero
    // means that neither ran.
    host.drag({60, 50}, {69, 50});
    EXPECT_EQ(calls, 0);
}

TEST(Gestures, ThePredictedEndFollowsTheLastVelocityUnlessTheEventStatesIt) {
    std::vector<DragGestureValue> ended;
    auto drag = DragGesture(0, CoordinateSpace::global()).onEnded([&](const DragGestureValue& v) {
        ended.push_back(v);
    });
    TestHost host(square([&](AnyView v) { return gesture(std::move(v), drag); }));
    // 20 points in 0.1 s downward: 200 points per second, 50 points ahead.
    host.mouseDown({60, 50});
    host.advance(100ms);
    host.mouseDragged({60, 70});
    host.advance(100ms);
    host.mouseUp({60, 90});
    // Stated by the test host.
    host.drag({60, 50}, {70, 60}, 2, 10ms, Point{300, 60});
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[0].velocity, (Size{0, 200}));
    // The prediction starts at the release, 90 + 50 = 140, but its translation counts from the
    // press, 140 - 50 = 90.
    EXPECT_EQ(ended[0].predictedEndLocation, (Point{60, 140}));
    EXPECT_EQ(ended[0].predictedEndTranslation, (Size{0, 90}));
    // The stated end replaces the computed one, and the translation still counts from the press:
    // 300 - 60 = 240 and 60 - 50 = 10.
    EXPECT_EQ(ended[1].predictedEndLocation, (Point{300, 60}));
    EXPECT_EQ(ended[1].predictedEndTranslation, (Size{240, 10}));
}

TEST(Gestures, GestureStateHoldsWhileTheDragRunsAndResetsAfterTheEndHandler) {
    std::vector<std::string> log;
    auto root = ViewBody("root", [&](ViewContext& context) {
        // Wraps the view's own state slot, with 0 as the value to return to. The body reads it
        // below, so a changed value evaluates the body again and leaves a log entry.
        GestureState<Float> offset(context.state<Float>(0), 0);
        log.push_back("body " + std::to_string(int(offset.get())));
        auto drag = DragGesture(0)
                        .updating<Float>(offset, [](const DragGestureValue& v,
                                                    Float& state) { state = v.translation.height; })
                        .onEnded([&log, offset](const DragGestureValue&) {
                            // The captured copy of `offset` still reads the live value, so 30 here
                            // shows that the reset has not happened yet.
                            log.push_back("ended " + std::to_string(int(offset.get())));
                        });
        return square([&](AnyView v) { return gesture(std::move(v), drag); });
    });
    TestHost host(root);
    // Drops the entries of the first build. The press adds none either: its translation of 0
    // equals the value already held.
    log.clear();
    host.mouseDown({60, 50});
    host.mouseDragged({60, 80});
    host.mouseUp({60, 80});
    EXPECT_EQ(log, (std::vector<std::string>{"body 30", "ended 30", "body 0"}));
}

TEST(Gestures, LongPressWaitsOnTheClockAndFailsWhenThePointerMovesTooFar) {
    std::vector<std::string> log;
    auto root = square([&](AnyView v) {
        return onLongPressGesture(
            std::move(v), 0.5, 10, [&](bool pressing) { log.push_back(pressing ? "pressing" : "released"); },
            [&] { log.push_back("performed"); });
    });
    TestHost host(root);
    host.mouseDown({60, 50});
    host.advance(400ms);
    EXPECT_EQ(log, (std::vector<std::string>{"pressing"}));
    // 400 ms + 100 ms reaches the 0.5 s duration while the button is still down, so "performed"
    // comes before "released".
    host.advance(100ms);
    host.mouseUp({60, 50});
    EXPECT_EQ(log, (std::vector<std::string>{"pressing", "performed", "released"}));

    log.clear();
    host.mouseDown({60, 50});
    // 11 points is past the allowed 10, although the pointer is still over the square. The full
    // second that follows must therefore not perform the action.
    host.mouseDragged({60, 61});
    host.advance(1s);
    host.mouseUp({60, 61});
    EXPECT_EQ(log, (std::vector<std::string>{"pressing", "released"}));
}

TEST(Gestures, ATapOfACountEndsOnTheReleaseWithThatCountOverTheView) {
    std::vector<int> taps;
    auto root = square([&](AnyView v) {
        return onTapGesture(onTapGesture(std::move(v), 2, [&] { taps.push_back(2); }), 1,
                            [&] { taps.push_back(1); });
    });
    TestHost host(root);
    // The first release carries count 1 and the second count 2, so each handler runs once. The
    // single tap is not held back to see whether a second follows.
    host.tap({60, 50}, 2);
    EXPECT_EQ(taps, (std::vector<int>{1, 2}));
    taps.clear();
    host.mouseDown({60, 50});
    // The release is still over the square, which reaches down to y = 140, so it is the 25-point
    // distance that rules the tap out.
    host.mouseUp({60, 75}); // moved too far
    host.tap({10, 10});     // beside the square
    EXPECT_TRUE(taps.empty());
}

TEST(Gestures, AClickOnAButtonRunsItsActionUnlessAGestureAboveTakesIt) {
    for (bool highPriorityAbove : {false, true}) {
        SCOPED_TRACE(highPriorityAbove);
        std::vector<std::string> log;
        AnyView button = Button(red().frame(100, 100), [&] { log.push_back("button"); });
        // Ignores the view that square() passes in and puts the button in its place. The button is
        // also 100 × 100, so (60, 50) still lands on it.
        AnyView root = square([&](AnyView) {
            auto tap = TapGesture(1).onEnded([&](const std::monostate&) { log.push_back("above"); });
            return highPriorityAbove ? highPriorityGesture(button, tap) : gesture(button, tap);
        });
        TestHost host(root);
        host.tap({60, 50});
        // Repeated to show that the first click leaves nothing behind that changes who gets the
        // second.
        host.tap({60, 50});
        const std::string expected = highPriorityAbove ? "above" : "button";
        EXPECT_EQ(log, (std::vector<std::string>{expected, expected}));
    }
}

TEST(Gestures, AnEventWithoutAWindowGoesNowhere) {
    int taps = 0;
    TestHost host(square([&](AnyView v) { return onTapGesture(std::move(v), 1, [&] { ++taps; }); }));
    // Precondition: there is no key window that could stand in for the null window of the events
    // below.
    ASSERT_EQ(host.application->keyWindow(), nullptr);
    host.application->sendEvent(Event::mouse(Event::Type::leftMouseDown, {60, 50}, nullptr));
    host.application->sendEvent(Event::mouse(Event::Type::leftMouseUp, {60, 50}, nullptr));
    host.settle();
    EXPECT_EQ(taps, 0);
    // The same point sent through the host does count, so the zero above comes from the missing
    // window and not from a bad target.
    host.tap({60, 50});
    EXPECT_EQ(taps, 1);
}

TEST(Gestures, PriorityAndMasksDecideWhichGesturesRun) {
    struct Case {
        const char* name;
        GesturePriority outerPriority;
        GestureMask outerMask;
        std::vector<std::string> expected;
    };
    // The first three cases vary the priority with both gestures enabled. The last three show that
    // the mask decides first: a normal outer gesture wins once the subviews are masked off, and a
    // high-priority one loses once it is masked off itself.
    const std::vector<Case> cases = {
        {"plain: the inner one wins", GesturePriority::normal, GestureMask::all, {"inner"}},
        {"high priority: the outer one wins", GesturePriority::high, GestureMask::all, {"outer"}},
        {"simultaneous: both", GesturePriority::simultaneous, GestureMask::all, {"inner", "outer"}},
        {"mask gesture: subviews off", GesturePriority::normal, GestureMask::gesture, {"outer"}},
        {"mask subviews: itself off", GesturePriority::high, GestureMask::subviews, {"inner"}},
        {"mask none", GesturePriority::simultaneous, GestureMask::none, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> log;
        auto tapLogging = [&](const char* name) {
            // `name` is copied because the parameter is gone by the time the tap ends; `log` lives
            // longer than the host and can be referenced.
            return TapGesture(1).onEnded([&log, name](const std::monostate&) { log.push_back(name); });
        };
        auto root = square([&](AnyView v) {
            return gesture(gesture(std::move(v), tapLogging("inner")), tapLogging("outer"), c.outerMask,
                           c.outerPriority);
        });
        TestHost host(root);
        host.tap({60, 50});
        // Only the set of gestures that ran is checked, not their order. Sorting puts "inner"
        // before "outer", as the table lists them.
        std::sort(log.begin(), log.end());
        EXPECT_EQ(log, c.expected);
    }
}

TEST(Gestures, HitTestingFollowsFramesShapesAndFlags) {
    struct Case {
        const char* name;
        std::function<AnyView()> content;
        bool hit;
    };
    const std::vector<Case> cases = {
        {"a colour", [] { return red(); }, true},
        {"a clear colour", [] { return Color(ui::Color::clear()); }, false},
        {"a clear colour with a content shape",
         [] { return Color(ui::Color::clear()).contentShape("Rectangle"); }, true},
        {"a spacer with a content shape", [] { return Spacer().contentShape("Rectangle"); }, true},
        {"hidden", [] { return red().hidden(); }, false},
        {"hit testing off", [] { return red().allowsHitTesting(false); }, false},
        {"hit testing on", [] { return red().allowsHitTesting(true); }, true},
        {"disabled", [] { return red().disabled(true); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int taps = 0;
        AnyView body = onTapGesture(c.content().frame(100, 100), 1, [&] { ++taps; });
        // The case's content is disabled below the tap gesture only; this also disables the
        // gesture itself. The match is by name, so renaming the case in the table would skip this
        // step.
        if (std::string(c.name) == "disabled") {
            body = body.disabled(true);
        }
        TestHost host(body.tag(Any(1)).frame(
            AnyView::FrameBounds{.maxWidth = 1e9, .maxHeight = 1e9, .alignment = Alignment::topLeading()}));
        host.tap({50, 50});
        host.tap({150, 50}); // beside it
        // One tap lands inside the 100 × 100 frame and one beside it, so a hit gives exactly 1; a
        // count of 2 would mean the target reaches past its frame.
        EXPECT_EQ(taps, c.hit ? 1 : 0);
    }
}

TEST(Gestures, TheFrontmostViewTakesTheHit) {
    std::vector<std::string> log;
    auto tapping = [&](AnyView v, std::string name) {
        return onTapGesture(std::move(v), 1, [&log, name] { log.push_back(name); });
    };
    auto root = ZStack({tapping(red().frame(100, 100), "back"), tapping(red().frame(50, 50), "front")})
                    .overlay(tapping(red().frame(20, 20), "overlay"))
                    .frame(AnyView::FrameBounds{
                        .maxWidth = 1e9, .maxHeight = 1e9, .alignment = Alignment::topLeading()});
    TestHost host(root);
    // The layers are centred on each other: "front" covers 25 to 75 and "overlay" 40 to 60 on both
    // axes. So (50, 50) lies in all three, (30, 30) misses the overlay, and (10, 10) is left to
    // "back".
    host.tap({50, 50});
    host.tap({30, 30});
    host.tap({10, 10});
    EXPECT_EQ(log, (std::vector<std::string>{"overlay", "front", "back"}));
}

TEST(Gestures, HoverReportsWhereThePointerIsAndWhenItLeaves) {
    std::vector<HoverPhase> phases;
    auto root = square([&](AnyView v) {
        return onContinuousHover(std::move(v), CoordinateSpace::local(),
                                 [&](HoverPhase p) { phases.push_back(p); });
    });
    TestHost host(root);
    host.hover({60, 50});
    host.hover({70, 55});
    // Leaves the square and gives a single ended phase; the next move, also outside, must add
    // nothing.
    host.hover({300, 250});
    host.hover({310, 250});
    using K = HoverPhase::Kind;
    EXPECT_EQ(phases,
              (std::vector<HoverPhase>{{K::active, {10, 10}}, {K::active, {20, 15}}, {K::ended, {}}}));
}

TEST(Gestures, ScrollEventsMoveTheTreeScrollViewUnderThePointer) {
    std::vector<AnyView> rows;
    for (int i = 0; i < 20; ++i) {
        rows.push_back(red().frame(100, 50));
    }
    // Twenty rows of 50 need at least 1000 points in a 300-point host, so the scroll of 120 is not
    // cut short by the end of the content.
    TestHost host(ScrollView(VStack(rows)).tag(Any(1)), {400, 300});
    Node* scrollView = scrolling::find(host.graph().root());
    ASSERT_NE(scrollView, nullptr);
    // A negative vertical delta moves the content up, so -120 becomes an offset of +120.
    host.scroll({50, 100}, 0, -120);
    EXPECT_EQ(scrolling::contentOffset(*scrollView), (Point{0, 120}));
}

TEST(Gestures, CursorsSetAreRecorded) {
    // The host comes first because the recorded cursors are read from it; the list keeps the order
    // of the set() calls.
    TestHost host(red());
    Cursor::resizeLeftRight()->set();
    Cursor::arrow()->set();
    EXPECT_EQ(host.cursorsSet(), (std::vector<std::string>{"resizeLeftRight", "arrow"}));
}

} // namespace
} // namespace platform::ui::declarative
