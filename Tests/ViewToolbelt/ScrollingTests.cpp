/*
 * Tests scrolling helpers on laid-out views: scroll offsets, a scroll view fitted to its content,
 * sticky headers, visibility tracking, polling, an infinite scroll footer and safe area bars. Pure
 * placement and fraction functions are checked with tables of numbers, the rest by mounting views
 * in a test host, moving its offset or clock and letting it settle. Tests that change view state
 * from outside keep the state handle in a shared optional, which the view's body fills when it
 * runs.
 */
#include "ViewToolbelt/Scrolling/FittedScrollView.h"
#include "ViewToolbelt/Scrolling/PollingView.h"
#include "ViewToolbelt/Scrolling/StickyHeaders.h"
#include "ViewToolbelt/Scrolling/VisibilityTracking.h"

#include "Platform/UI/Testing/TestHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vtr {
namespace {

namespace ui = platform::ui::declarative;
using namespace std::chrono_literals;
using platform::Any;
using platform::ui::Color;
using platform::ui::Point;
using platform::ui::testing::TestHost;

// The width is fixed at 100, so the height is the one dimension that varies between tests.
ui::AnyView block(Float height) {
    return ui::Color(Color::black()).frame(100, height);
}

// MARK: Scroll view

TEST(ScrollViewNode, OffsetMovesTheContentWithinItsBoundsAndTheScrollSpaceFollows) {
    // Starts at a value the layout does not produce, so the 0 checked below must really have been
    // reported.
    Float reported = -1;
    TestHost host(ui::ScrollView(ui::VStack(platform::ui::VStackLayout{.spacing = 0},
                                            {ScrollOffsetReader(ui::Binding<Float>(
                                                 [&] { return reported; }, [&](Float y) { reported = y; })),
                                             block(200).tag(Any(1)), block(400)})),
                  {400, 300});
    ui::Node* scroll = ui::scrolling::find(host.graph().root());
    ASSERT_NE(scroll, nullptr);
    // Taken before scrolling, so later checks measure movement and do not depend on where the
    // content starts.
    const Float top = host.find(Any(1))->frame().minY();
    EXPECT_EQ(reported, 0);
    ui::scrolling::scrollTo(*scroll, {0, 40});
    host.settle();
    EXPECT_EQ(host.find(Any(1))->frame().minY(), top - 40);
    // The reader sits at the top of the content and reports its position in the scroll space, so
    // scrolling down by 40 reads as -40.
    EXPECT_EQ(reported, -40);
    EXPECT_EQ(ui::scrolling::visibleRect(*scroll), (Rect{{0, 40}, {400, 300}}));
    // Kept within the content: 600 high in a 300-point view scrolls at most 300.
    ui::scrolling::scrollBy(*scroll, 0, -1000);
    host.settle();
    // A negative delta moves towards the end of the content: 40 plus 1000 would be 1040, and the
    // limit is 600 - 300 = 300.
    EXPECT_EQ(ui::scrolling::contentOffset(*scroll), (Point{0, 300}));
    ui::scrolling::scrollTo(*scroll, {0, -20});
    host.settle();
    EXPECT_EQ(ui::scrolling::contentOffset(*scroll), (Point{0, 0}));
}

// MARK: Fitted scroll view

TEST(FittedScrollView, HeightIsTheContentsUpToTheMaximumAndOverflowSwapsTheModifier) {
    struct Case {
        Float content;
        Float height;
        bool overflows;
    };
    // The maximum itself still fits: 300 keeps its height and is not overflowing, while 301 is cut
    // to 300 and gets the modifier, seen here as the tag.
    for (Case c : {Case{120, 120, false}, Case{300, 300, false}, Case{301, 300, true}}) {
        TestHost host(FittedScrollView(300, AnyViewModifier{[](ui::AnyView v) {
                                           return v.tag(Any(std::string("overflow")));
                                       }},
                                       block(c.content)),
                      {400, 600});
        ui::Node* scroll = ui::scrolling::find(host.graph().root());
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(scroll->frame().height(), c.height) << c.content;
        EXPECT_EQ(host.find(Any(std::string("overflow"))) != nullptr, c.overflows) << c.content;
    }
    // An absent first value gives no height. With the second absent, 500 is returned unchanged and
    // does not count as overflow.
    EXPECT_EQ(fittedScrollHeight(std::nullopt, 300), std::nullopt);
    EXPECT_EQ(fittedScrollHeight(500, std::nullopt), 500);
    EXPECT_FALSE(fittedScrollOverflows(500, std::nullopt));
}

// MARK: Sticky headers

TEST(StickyHeaders, PlacementFollowsTheEdgeTable) {
    // Top line 100, a section 200 high, top inset 10, bottom inset 30.
    struct Case {
        Float d; // how far the section's top has passed the line (negative: still below it)
        bool bounce;
        bool sticky;
        Float offset;
    };
    const VerticalInsets insets{10, 30};
    // With bounce, the header sticks from d = 10, the top inset, up to d = 200, the section's
    // height. Past 200 - 30 = 170 it is pushed up by the excess, so 180 gives -10 and 201 gives
    // -31, by then no longer sticky. Without bounce it is still sticky at 170, but at 180 it is
    // released with offset 0.
    for (Case c : {Case{0, true, false, 0}, Case{-50, true, false, 0}, Case{5, true, false, 0},
                   Case{10, true, true, 0}, Case{170, true, true, 0}, Case{170, false, true, 0},
                   Case{180, true, true, -10}, Case{180, false, false, 0}, Case{200, true, true, -30},
                   Case{200, false, false, 0}, Case{201, true, false, -31}}) {
        // The second argument is the section's top, so d points past the line at 100 means a top
        // of 100 - d.
        const auto placement = stickyHeaderPlacement(100, 100 - c.d, 200, insets, c.bounce);
        EXPECT_EQ(placement, (StickyHeaderPlacement{c.sticky, c.offset})) << c.d << " bounce " << c.bounce;
    }
    // A section shorter than the bottom inset is pushed up while not sticky.
    EXPECT_EQ(stickyHeaderPlacement(100, 100, 20, {0, 30}, true), (StickyHeaderPlacement{false, -10}));
}

// Stands in for the view that hosts sticky headers. Every added header gets a numbered token, and
// the log shows which token is later removed.
struct RecordingStickyHost {
    std::vector<std::string> log;
    int next = 0;

    // The closures capture this object, so it has to outlive the view tree they are installed in.
    ui::AnyView install(ui::AnyView content) {
        return content
            .environment<AddStickyHeaderKey>([this](ui::AnyView) {
                auto token = std::make_shared<int>(++next);
                log.push_back("add " + std::to_string(*token));
                return std::shared_ptr<void>(token);
            })
            .environment<RemoveStickyHeaderKey>([this](std::shared_ptr<void> token) {
                log.push_back("remove " + std::to_string(*static_cast<int*>(token.get())));
            });
    }
};

TEST(StickyHeaders, TrackerRegistersWhileScrolledPastAndReregistersOnTrigger) {
    RecordingStickyHost recorder;
    // The state is created inside the view's body, so the body copies its handle here for the test
    // to change it from outside.
    auto trigger = std::make_shared<std::optional<ui::State<std::optional<Any>>>>();
    auto showSection = std::make_shared<std::optional<ui::State<bool>>>();
    auto root = ui::ViewBody("Root", [&recorder, trigger, showSection](ui::ViewContext& context) {
        auto renderTrigger = context.state(std::optional<Any>());
        auto show = context.state(true);
        *trigger = renderTrigger;
        *showSection = show;
        auto section =
            block(200).overlay(StickyHeaderView(renderTrigger.binding(), {10, 30}, false, ui::Text("H")));
        return recorder.install(stickyHeaderSupport(
            ui::ScrollView(ui::VStack(platform::ui::VStackLayout{.spacing = 0},
                                      {block(100), ui::when(*show, section), block(600)})),
            0));
    });
    TestHost host(root, {400, 300});
    ui::Node* scroll = ui::scrolling::find(host.graph().root());
    ASSERT_NE(scroll, nullptr);
    // At offset 0 the section still starts 100 points below the line, so nothing is registered.
    EXPECT_TRUE(recorder.log.empty());

    ui::scrolling::scrollTo(*scroll, {0, 150}); // the section is 50 past the line
    host.settle();
    // 50 points past the line lies between the top inset 10 and 200 - 30 = 170, so the header
    // sticks and is added.
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"add 1"}));

    (*trigger)->set(Any(1));
    host.settle();
    // A trigger change while sticky gives back the old token before the new header is added, so
    // there are not two registrations at once.
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"add 1", "remove 1", "add 2"}));

    ui::scrolling::scrollTo(*scroll, {0, 0});
    host.settle();
    EXPECT_EQ(recorder.log.back(), "remove 2");

    // Not sticky: a trigger change registers nothing.
    (*trigger)->set(Any(2));
    host.settle();
    // The four entries are add 1, remove 1, add 2 and remove 2. The second trigger change added
    // none.
    EXPECT_EQ(recorder.log.size(), 4u);

    ui::scrolling::scrollTo(*scroll, {0, 150});
    host.settle();
    EXPECT_EQ(recorder.log.back(), "add 3");
    (*showSection)->set(false);
    host.settle();
    // Taking the section out of the tree while its header is sticky must also give back the token.
    EXPECT_EQ(recorder.log.back(), "remove 3");
}

TEST(StickyHeaders, SupportPublishesTheTopLineAndMovesItWithTheOffset) {
    auto offset = std::make_shared<std::optional<ui::State<Float>>>();
    // A start value the view does not publish, so the check below fails if the reader never ran.
    Rect seen{{-1, -1}, {}};
    auto root = ui::ViewBody("Root", [offset, &seen](ui::ViewContext& context) {
        auto additional = context.state<Float>(12);
        *offset = additional;
        return stickyHeaderSupport(ui::ViewBody("Reader",
                                                [&seen](ui::ViewContext& inner) {
                                                    seen = inner.environment<ScrollViewContainerFrameKey>();
                                                    return ui::Text("x");
                                                }),
                                   *additional);
    });
    TestHost host(root);
    // The published frame has no size here. Its y is the additional offset of 12, and setting the
    // offset to 0 moves it to 0.
    EXPECT_EQ(seen, Rect::make(0, 12, 0, 0));
    (*offset)->set(0);
    host.settle();
    EXPECT_EQ(seen, Rect::make(0, 0, 0, 0));
}

// MARK: Visibility

TEST(VisibilityTracking, FractionIsTheSharedAreaAndZeroForEmptyInput) {
    const Rect container = Rect::make(0, 0, 100, 100);
    EXPECT_EQ(visibleFraction(Rect::make(10, 10, 20, 20), container), 1);
    // The view spans x from 90 to 110 and the container ends at 100, so 10 of its 20 points are
    // inside: 0.5.
    EXPECT_EQ(visibleFraction(Rect::make(90, 0, 20, 20), container), 0.5);
    EXPECT_EQ(visibleFraction(Rect::make(200, 0, 20, 20), container), 0);
    EXPECT_EQ(visibleFraction(Rect::make(10, 10, 0, 20), container), 0);
    EXPECT_EQ(visibleFraction(Rect::make(10, 10, 20, 20), Rect()), 0);
    // A NaN coordinate or size gives 0 and does not spread into the result, so a threshold
    // comparison still gets a plain number.
    EXPECT_EQ(visibleFraction(Rect::make(NAN, 10, 20, 20), container), 0);
    EXPECT_EQ(visibleFraction(Rect::make(10, 10, NAN, 20), container), 0);
}

TEST(VisibilityTracking, ContainerIsTheMainWindowsVisibleAreaLessResolvedInsets) {
    TestHost host(ui::Text("x"), {400, 500});
    EXPECT_EQ(visibilityContainer({}), Rect()); // no main window
    host.window->makeMainWindow();
    // The height is 500 - 20 - 5 = 475. The y is 5, the bottom inset, because the rectangle is
    // measured from the window's bottom edge.
    EXPECT_EQ(visibilityContainer({20, 0, 5, 0}), Rect::make(0, 5, 400, 475));

    VisibilityTracker tracker(0.5, {}, false, [] {});
    // In right-to-left layout the leading inset 10 belongs on the right and the trailing 30 on the
    // left, so the two swap. Left-to-right keeps them.
    tracker.setInsets({0, 10, 0, 30}, platform::ui::LayoutDirection::rightToLeft);
    EXPECT_EQ(tracker.containerBoundsInsets(), (EdgeInsets{0, 30, 0, 10}));
    tracker.setInsets({0, 10, 0, 30}, platform::ui::LayoutDirection::leftToRight);
    EXPECT_EQ(tracker.containerBoundsInsets(), (EdgeInsets{0, 10, 0, 30}));
}

struct VisibilityFixture : ::testing::Test {
    TestHost host{ui::Text("x"), {400, 500}};
    int fired = 0;
    // Without a main window the container is empty and every fraction is 0, so no tracker in these
    // tests could fire.
    void SetUp() override { host.window->makeMainWindow(); }
    std::shared_ptr<VisibilityTracker> make(Float percentage, platform::Clock::Duration duration, bool once) {
        auto tracker = std::make_shared<VisibilityTracker>(percentage, duration, once, [this] { ++fired; });
        // Set before a test passes any frame, so the first evaluation already has its insets.
        tracker->setInsets({}, platform::ui::LayoutDirection::leftToRight);
        return tracker;
    }
    static Rect inside() { return Rect::make(0, 0, 100, 100); }
    // In a window 400 wide, x from 350 to 450 leaves 50 of 100 points inside, a fraction of
    // exactly 0.5.
    static Rect half() { return Rect::make(350, 0, 100, 100); }
    static Rect outside() { return Rect::make(0, 900, 100, 100); }
};

TEST_F(VisibilityFixture, ThresholdCountsWhenEqualAndOnceStaysFired) {
    auto once = make(0.5, {}, true);
    once->setFrame(half());
    // A fraction equal to the threshold is enough: 0.5 against 0.5 fires.
    EXPECT_EQ(fired, 1);
    once->setFrame(outside());
    once->setFrame(inside());
    // Leaving and coming back does not fire again, because this tracker was made to fire once.
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(once->hasTriggered());

    auto again = make(0.6, {}, false);
    again->setFrame(half());
    EXPECT_EQ(fired, 1);
    again->setFrame(inside());
    again->update();
    // Without a duration and without the once flag, each evaluation that finds the view visible
    // fires. setFrame and update add one each, taking the count from 1 to 3.
    EXPECT_EQ(fired, 3);
}

TEST_F(VisibilityFixture, MinimumDurationNeedsTheViewVisibleWhenTheTimerWakes) {
    auto tracker = make(0.5, 1s, false);
    tracker->setFrame(inside());
    host.settle();
    host.advance(500ms);
    tracker->setFrame(outside());
    // Leaving after 500 ms drops the pending timer, so the two seconds that follow bring no call.
    EXPECT_FALSE(tracker->hasPendingTimer());
    host.advance(2s);
    EXPECT_EQ(fired, 0);

    tracker->setFrame(inside());
    tracker->update(); // a pending timer is not started twice
    host.settle();
    host.advance(1s);
    // Both calls above found the view visible, yet one timer ran and the count is 1, not 2.
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(tracker->hasPendingTimer());

    // Out again between start and wake: the recomputed fraction decides.
    tracker->setFrame(outside());
    tracker->setFrame(inside());
    host.settle();
    tracker->stop();
    host.advance(1s);
    // The last visible frame started a new wait and stop() ended it, so the count stays at 1 after
    // the full second.
    EXPECT_EQ(fired, 1);
}

TEST_F(VisibilityFixture, ALateEndingTimerLeavesANewerTimersHandle) {
    auto tracker = make(0.5, 1s, false);
    tracker->setFrame(inside());
    host.settle();
    tracker->setFrame(outside()); // cancels the first; it ends on the queue later
    tracker->setFrame(inside());  // starts a second before the first has ended
    host.settle();
    // When the cancelled first timer ends, it must leave the second one's handle in place.
    // Otherwise the update below would see no pending timer and start a third.
    EXPECT_TRUE(tracker->hasPendingTimer());
    tracker->update(); // still pending: no third timer
    host.advance(1s);
    // This tracker may fire repeatedly, so a surviving first timer or a third one would show up as
    // a count above 1.
    EXPECT_EQ(fired, 1);
}

TEST_F(VisibilityFixture, ModifierStartsOnAppearanceAndStopsTheTimerWhenTheViewGoes) {
    auto shown = std::make_shared<std::optional<ui::State<bool>>>();
    TestHost host2(ui::ViewBody("Root",
                                [this, shown](ui::ViewContext& context) {
                                    auto show = context.state(false);
                                    *shown = show;
                                    return ui::when(
                                        *show, onVisible(block(100), 0.5, 1s, true, {}, [this] { ++fired; }));
                                }),
                   {400, 500});
    // The tracker measures against the main window, so this host's window has to take that role
    // from the fixture's.
    host2.window->makeMainWindow();
    (*shown)->set(true);
    host2.settle();
    host2.advance(500ms);
    (*shown)->set(false);
    host2.settle();
    host2.advance(2s);
    // The view was gone after 500 ms of the required second, and its timer must not outlive it.
    EXPECT_EQ(fired, 0);

    (*shown)->set(true);
    host2.settle();
    host2.advance(1s);
    // Coming back starts a full new second. The once flag does not block it, since the first
    // appearance never fired.
    EXPECT_EQ(fired, 1);
}

// MARK: Polling

TEST(PollingView, ChangesReachTheScreenOnlyOnTheBeat) {
    auto value = std::make_shared<std::optional<ui::State<int>>>();
    auto interval = std::make_shared<std::optional<ui::State<int>>>();
    auto show = std::make_shared<std::optional<ui::State<bool>>>();
    int shown = -1, ticks = 0;
    TestHost host(ui::ViewBody("Root", [&, value, interval, show](ui::ViewContext& context) {
        auto v = context.state(0);
        auto seconds = context.state(1);
        auto visible = context.state(true);
        *value = v;
        *interval = seconds;
        *show = visible;
        return ui::when(*visible, PollingView<int>(
                                      *v, std::chrono::seconds(*seconds),
                                      [&shown](const int& x) {
                                          // Records the value the content was last built with,
                                          // which is what has reached the screen.
                                          shown = x;
                                          return ui::Text(std::to_string(x));
                                      },
                                      [&ticks] { ++ticks; }));
    }));
    host.settle();
    // The first beat comes on appearance, before any time has passed.
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(shown, 0);
    // Ten changes at 90 ms each take 900 ms, which is still short of the one-second beat, so none
    // of them is shown.
    for (int i = 1; i <= 10; ++i) {
        (*value)->set(i);
        host.settle();
        host.advance(90ms);
    }
    EXPECT_EQ(shown, 0);
    host.advance(100ms); // one second since the first beat
    EXPECT_EQ(shown, 10);
    EXPECT_EQ(ticks, 2);
    host.advance(1s);
    EXPECT_EQ(ticks, 3);

    (*interval)->set(2);
    host.settle();
    EXPECT_EQ(ticks, 4); // a new interval beats at once
    // Halfway through the new two-second interval there is no beat. The next second completes it.
    host.advance(1s);
    EXPECT_EQ(ticks, 4);
    host.advance(1s);
    EXPECT_EQ(ticks, 5);

    (*show)->set(false);
    host.settle();
    host.advance(10s);
    // Once the view is removed its beat stops: ten seconds add no tick.
    EXPECT_EQ(ticks, 5);
}

TEST(PollingView, ZeroOrNegativeIntervalShowsEveryChangeAndNeverTicks) {
    // Both intervals turn polling off: changes pass straight through and the tick callback is
    // never called.
    for (auto interval :
         {platform::Clock::Duration::zero(), -std::chrono::duration_cast<platform::Clock::Duration>(1s)}) {
        auto value = std::make_shared<std::optional<ui::State<int>>>();
        int shown = -1, ticks = 0;
        TestHost host(ui::ViewBody("Root", [&, value](ui::ViewContext& context) {
            auto v = context.state(0);
            *value = v;
            return PollingView<int>(
                *v, interval,
                [&shown](const int& x) {
                    shown = x;
                    return ui::Text(std::to_string(x));
                },
                [&ticks] { ++ticks; });
        }));
        host.settle();
        (*value)->set(7);
        host.settle();
        EXPECT_EQ(shown, 7);
        host.advance(5s);
        EXPECT_EQ(ticks, 0);
    }
}

} // namespace
} // namespace vtr

#include "ViewToolbelt/Scrolling/InfiniteScrollRequestFooter.h"

namespace vtr {
namespace {

TEST(InfiniteScrollRequestFooter, SpinsWhileTheNewestLoadRunsAndCollapsesAfter) {
    auto show = std::make_shared<std::optional<ui::State<bool>>>();
    int started = 0;
    // Filled once the host exists, because the host owns the clock. The footer starts hidden, so
    // no load runs and dereferences this before it is set.
    platform::ManualClock* clock = nullptr;
    auto load = [&started, &clock]() -> platform::Awaitable<void> {
        ++started;
        co_await platform::sleep(1s, *clock);
    };
    TestHost host(ui::ViewBody("Root",
                               [show, load](ui::ViewContext& context) {
                                   auto s = context.state(false);
                                   *show = s;
                                   return ui::VStack({ui::when(*s, InfiniteScrollRequestFooter(load).tag(
                                                                       Any(std::string("footer"))))});
                               }),
                  {400, 300});
    clock = &host.clock;
    auto footerHeight = [&] { return host.find(Any(std::string("footer")))->frame().height(); };

    (*show)->set(true);
    host.settle();
    EXPECT_EQ(started, 1);
    // While loading, the footer is 44 high and takes the host's full width of 400. Once the load
    // returns it stays in the tree with height 0.
    EXPECT_EQ(footerHeight(), 44);
    EXPECT_EQ(host.find(Any(std::string("footer")))->frame().width(), 400);
    host.advance(1s);
    EXPECT_EQ(footerHeight(), 0);

    // Gone and back before the load returns: the first load is cancelled, a second one starts, and
    // the first one's end leaves the second one's spinner.
    (*show)->set(false);
    host.settle();
    (*show)->set(true);
    host.settle();
    EXPECT_EQ(started, 2);
    (*show)->set(false);
    host.settle();
    (*show)->set(true);
    host.settle();
    // The first load had already finished. The second is cancelled when the footer is hidden, and
    // showing it again starts the third.
    EXPECT_EQ(started, 3);
    // The cancelled second load has ended by now, and its end must not collapse the footer that
    // the third load is using.
    EXPECT_EQ(footerHeight(), 44);
    host.advance(1s);
    EXPECT_EQ(footerHeight(), 0);
}

} // namespace
} // namespace vtr

#include "ViewToolbelt/Scrolling/SafeAreaBars.h"

#include "Platform/Foundation/OperatingSystemVersion.h"

namespace vtr {
namespace {

TEST(SafeAreaBars, ABarFromVersion26WithTheSurroundingSchemeWhenForcedElseAnInset) {
    struct Case {
        platform::OperatingSystemVersion version;
        bool force;
        bool isBar;
        ui::ColorScheme scheme;
    };
    // The bar depends on the version alone: 26 gives one with or without the force flag, and 15
    // gives an inset even when forced.
    for (const Case& c : {Case{{26, 0, 0}, true, true, ui::ColorScheme::dark},
                          Case{{26, 0, 0}, false, true, ui::ColorScheme::dark},
                          Case{{15, 0, 0}, true, false, ui::ColorScheme::dark}}) {
        // This override is process-wide, so it has to be set before the view is built and undone
        // afterwards.
        platform::ProcessInfo::setOperatingSystemVersion(c.version);
        // Starts as light, so reading dark later proves that the bar's body ran and inherited the
        // surrounding scheme.
        ui::ColorScheme seen = ui::ColorScheme::light;
        auto bar = ui::ViewBody("Bar", [&seen](ui::ViewContext& context) {
            seen = context.environment<ui::ColorSchemeKey>();
            return ui::Text("bar").tag(Any(std::string("bar")));
        });
        // The tree places the bar inside the modified view, so the bar inherits its scheme either way.
        TestHost host(
            safeAreaBarIfAvailable(block(50).tag(Any(std::string("content"))), platform::ui::Edge::top,
                                   platform::ui::HorizontalAlignment::leading(), std::nullopt, c.force, bar)
                .environment<ui::ColorSchemeKey>(ui::ColorScheme::dark),
            {400, 300});
        // Undone before the checks, so that a failing assertion, which returns from the test,
        // cannot leave the override in place for other tests.
        platform::ProcessInfo::setOperatingSystemVersion(std::nullopt);
        EXPECT_EQ(seen, c.scheme);
        EXPECT_EQ(host.dump().find("safeAreaBar") != std::string::npos, c.isBar) << host.dump();
        ASSERT_NE(host.find(Any(std::string("bar"))), nullptr);
        EXPECT_EQ(host.find(Any(std::string("bar")))->frame().minX(),
                  host.find(Any(std::string("content")))->frame().minX()); // aligned leading
        EXPECT_LT(host.find(Any(std::string("bar")))->frame().minY(),
                  host.find(Any(std::string("content")))->frame().minY()); // above the content
    }
}

} // namespace
} // namespace vtr
