/*
 * Drives views, windows and popovers directly with built mouse events and window state changes,
 * then reads what they recorded. One fixture puts an interaction view into the host's window and
 * logs its actions beside the window's requests; another shows content in a popover and lets the
 * host settle. Table-driven tests build a new fixture for each case, since requests and events
 * pile up over a fixture's life. Tests of scene phases settle the host after each window change,
 * before they look at the reported calls.
 */
#include "../Support/ScopedEnvironment.h"
#include "../Support/TemporaryDirectory.h"
#include "ViewToolbelt/Windows/FloatingPopover.h"
#include "ViewToolbelt/Windows/NonDrawingView.h"
#include "ViewToolbelt/Windows/PlatformAgnosticHostedAttachmentView.h"
#include "ViewToolbelt/Windows/ScenePhase.h"
#include "ViewToolbelt/Windows/WindowInteractionView.h"

#include "Platform/UI/Events/Cursor.h"
#include "Platform/UI/Testing/TestHost.h"
#include "Platform/UI/Windows/Popover.h"
#include "Platform/UI/Windows/Window.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vtr {
namespace {

namespace ui = platform::ui::declarative;
using platform::ui::Event;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::Window;
using platform::ui::testing::TestHost;
using Request = Window::Request;

TEST(NonDrawingViews, DrawNothingAndTheNonInteractiveOneTakesNoHitAnywhere) {
    // draw() is protected, so a subclass counts the calls. It runs the base first, so one
    // display() must leave both the base's drawCount() and its own counter at 1.
    class Counting : public NonDrawingView {
    public:
        using NonDrawingView::NonDrawingView;
        int drawn = 0;

    protected:
        void draw(Rect dirtyRect) override {
            NonDrawingView::draw(dirtyRect);
            ++drawn;
        }
    };
    auto counting = std::make_shared<Counting>(Rect{{0, 0}, {10, 10}});
    counting->display();
    EXPECT_EQ(counting->drawCount(), 1u);
    EXPECT_EQ(counting->drawn, 1);

    auto plain = std::make_shared<NonDrawingView>(Rect{{0, 0}, {50, 50}});
    auto child = std::make_shared<platform::ui::View>(Rect{{10, 10}, {20, 20}});
    plain->addSubview(child);
    // The point lies inside the child's frame, which spans 10 to 30 on both axes: a plain
    // non-drawing view still lets its subviews take hits.
    EXPECT_EQ(plain->hitTest({15, 15}), child);

    auto blind = std::make_shared<NonInteractiveNonDrawingView>(Rect{{0, 0}, {50, 50}});
    blind->addSubview(child);
    // The middle point lies over the child and the other two over the view alone, so neither the
    // view nor its subview may answer.
    for (Point point : {Point{1, 1}, Point{15, 15}, Point{49, 49}}) {
        EXPECT_EQ(blind->hitTest(point), nullptr);
    }
}

// A window-interaction view filling a window, a suite to read the double-click action from, and
// what its two actions were called.
struct InteractionFixture {
    InteractionFixture()
        : config("XDG_CONFIG_HOME", folder.path().c_str()), host(ui::Text("host")),
          view(std::make_shared<WindowInteractionView>(Rect{{0, 0}, {100, 20}})) {
        host.window->contentView()->addSubview(view);
        // The suite's store outlives the folder in this process: start every fixture without the key.
        view->userDefaults = platform::UserDefaults::suite("window-interaction-tests");
        view->userDefaults->removeObjectForKey(WindowInteractionView::doubleClickActionKey);
        // Both actions capture this, so the fixture must stay where it was built and the view's
        // actions must not run after it is gone.
        view->clickAction = [this] { events.push_back("click"); };
        view->secondaryClickAction = [this] { events.push_back("secondary"); };
    }

    // Events carry the host's window, and modifier flags are set afterwards. press() can pass
    // flags on, while drag() and release() send none, so a modifier held in these tests is visible
    // at the press alone.
    Event mouse(Event::Type type, Point at, int clickCount = 1, Event::ModifierFlags flags = 0) const {
        auto event = Event::mouse(type, at, host.window, clickCount);
        event.modifierFlags = flags;
        return event;
    }
    void press(Point at, int clickCount = 1, Event::ModifierFlags flags = 0) {
        view->mouseDown(mouse(Event::Type::leftMouseDown, at, clickCount, flags));
    }
    void drag(Point at) { view->mouseDragged(mouse(Event::Type::leftMouseDragged, at)); }
    void release(Point at, int clickCount = 1) {
        view->mouseUp(mouse(Event::Type::leftMouseUp, at, clickCount));
    }
    // The list grows over the window's life, so comparing it whole also catches a request made
    // twice.
    const std::vector<Request>& requests() const { return host.window->requests(); }

    // The order of these members matters: config reads the folder's path when it is constructed,
    // so folder must come first. Destruction runs backwards, so config goes before the folder it
    // points to.
    testsupport::TemporaryDirectory folder;
    testsupport::ScopedEnvironment config;
    TestHost host;
    std::shared_ptr<WindowInteractionView> view;
    std::vector<std::string> events;
};

TEST(WindowInteractionView, MovementBeyondThreePointsDragsInsteadOfClicking) {
    struct Case {
        Point to;
        bool drags;
    };
    // The limit is a straight distance and 3 itself still clicks: 13 - 10 = 3 clicks and 3.1
    // drags. The move by (2, 2) is about 2.83 long and clicks, though its two axes add up to 4.
    for (const auto& c : {Case{{13, 10}, false}, Case{{13.1f, 10}, true}, Case{{12, 12}, false}}) {
        InteractionFixture f;
        f.press({10, 10});
        f.drag(c.to);
        f.release(c.to);
        EXPECT_EQ(f.events, c.drags ? std::vector<std::string>{} : std::vector<std::string>{"click"});
        EXPECT_EQ(f.requests(), c.drags ? std::vector<Request>{Request::drag} : std::vector<Request>{});
        // The remembered press must be cleared after a click and after a drag alike, or the next
        // press could be measured from an old point.
        EXPECT_FALSE(f.view->mouseDownLocation);
        // The next single click is an ordinary one again.
        f.press({50, 10});
        f.release({50, 10});
        // The drag case is the one that depends on this second click, as its list was empty
        // before; in the others the first click already left the same entry.
        EXPECT_EQ(f.events.back(), "click");
    }
}

TEST(WindowInteractionView, WithoutClickActionAPressDragsAtOnce) {
    InteractionFixture f;
    f.view->clickAction = nullptr;
    f.press({10, 10});
    // With no click action there is nothing to tell a drag apart from, so the press itself asks
    // for the drag. The 30 points of movement that follow must not ask again.
    EXPECT_EQ(f.requests(), std::vector<Request>{Request::drag});
    f.drag({40, 10});
    f.release({40, 10});
    EXPECT_EQ(f.requests(), std::vector<Request>{Request::drag});
}

TEST(WindowInteractionView, ControlPressAndRightPressRunOnlyTheSecondaryAction) {
    InteractionFixture f;
    // A control press counts as a secondary click, and its release must not add an ordinary click.
    f.press({10, 10}, 1, Event::control);
    f.release({10, 10});
    // The click count of 2 and the command flag make no difference to a right press: the secondary
    // action runs once.
    f.view->rightMouseDown(f.mouse(Event::Type::rightMouseDown, {10, 10}, 2, Event::command));
    EXPECT_EQ(f.events, (std::vector<std::string>{"secondary", "secondary"}));
    EXPECT_TRUE(f.requests().empty());
    // An ordinary press afterwards clicks again, so the control press left no state behind.
    f.press({10, 10});
    f.release({10, 10});
    EXPECT_EQ(f.events.back(), "click");
}

TEST(WindowInteractionView, DoubleClickPerformsTheStoredTitleBarAction) {
    struct Case {
        std::optional<platform::PropertyListValue> stored;
        bool offersFill;
        std::vector<Request> expected;
    };
    // The stored text must match exactly, including its case, so "minimize" does nothing. "Fill"
    // also needs a window that offers it and does not fall back to zoom. A missing key or a value
    // that is not a string leads to no request.
    const std::vector<Case> cases = {
        {platform::PropertyListValue(std::string("Minimize")), false, {Request::miniaturize}},
        {platform::PropertyListValue(std::string("Maximize")), false, {Request::zoom}},
        {platform::PropertyListValue(std::string("Fill")), true, {Request::fillZoom}},
        {platform::PropertyListValue(std::string("Fill")), false, {}},
        {std::nullopt, true, {}},
        {platform::PropertyListValue(std::string("minimize")), true, {}},
        {platform::PropertyListValue(std::int64_t{1}), true, {}},
    };
    for (const auto& c : cases) {
        InteractionFixture f;
        // Without a stored value the key stays absent, because the fixture removed it at the
        // start.
        if (c.stored) {
            f.view->userDefaults->set(*c.stored, WindowInteractionView::doubleClickActionKey);
        }
        f.host.window->offersFillZoom = c.offersFill;
        // A double click arrives as two full pairs, the first with a click count of 1 and the
        // second with 2, so the single-click action runs before the double click is known.
        f.press({10, 10});
        f.release({10, 10});
        f.press({10, 10}, 2);
        f.release({10, 10}, 2);
        EXPECT_EQ(f.requests(), c.expected);
        EXPECT_EQ(f.events, std::vector<std::string>{"click"}); // the first release only
        // Miniaturizing must really change the window's state, not merely be recorded as a
        // request.
        EXPECT_EQ(f.host.window->isMiniaturized(), c.expected == std::vector<Request>{Request::miniaturize});
    }
}

TEST(WindowInteractionView, DoubleClickGatesAndTripleClick) {
    struct Case {
        bool enabled;
        bool ignoreWithModifiers;
        Event::ModifierFlags flags;
        int clickCount;
        bool acts;
    };
    // Command and shift block the action while the ignore flag is on, but option does not, and
    // with the flag off command passes too. A third click does not act even with every gate open.
    for (const auto& c : {Case{false, false, 0, 2, false}, Case{true, true, Event::command, 2, false},
                          Case{true, true, Event::shift, 2, false}, Case{true, true, Event::option, 2, true},
                          Case{true, false, Event::command, 2, true}, Case{true, false, 0, 3, false}}) {
        InteractionFixture f;
        f.view->isDoubleClickEnabled = c.enabled;
        f.view->ignoresDoubleClickWithCommandOrShiftModifiers = c.ignoreWithModifiers;
        // A stored action that does work in a plain window means an empty request list can come
        // only from the gate being tested.
        f.view->userDefaults->set(platform::PropertyListValue(std::string("Maximize")),
                                  WindowInteractionView::doubleClickActionKey);
        f.press({10, 10}, c.clickCount, c.flags);
        f.release({10, 10}, c.clickCount);
        EXPECT_EQ(f.requests(), c.acts ? std::vector<Request>{Request::zoom} : std::vector<Request>{});
        // The sequence starts at a count of 2 or 3, so no single click is part of it and the click
        // action must stay quiet, also where the double click is refused.
        EXPECT_TRUE(f.events.empty());
    }
}

TEST(WindowInteractionView, RepresentableCopiesItsSettingsOnEveryUpdate) {
    int clicks = 0;
    // Each call builds a new representable, as a new evaluation of a parent view would, with the
    // one setting that differs passed in.
    auto representable = [&](bool doubleClick) {
        WindowInteractionViewRepresentable r;
        r.clickAction = [&] { ++clicks; };
        r.isDoubleClickEnabled = doubleClick;
        r.ignoresDoubleClickWithCommandOrShiftModifiers = true;
        return ui::Representable(r).tag(platform::Any(1));
    };
    TestHost host(representable(false));
    // The view is fetched once and kept. Reading the new setting from it after the second root
    // shows that the update went to the existing view and not to a replacement.
    auto view = std::dynamic_pointer_cast<WindowInteractionView>(host.hostingView->subviews().at(0));
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->isDoubleClickEnabled);
    EXPECT_TRUE(view->ignoresDoubleClickWithCommandOrShiftModifiers);
    // Calls the copied closure directly, without mouse events, to show that the action itself was
    // handed over.
    view->clickAction();
    EXPECT_EQ(clicks, 1);
    host.hostingView->setRootView(representable(true));
    host.settle();
    EXPECT_TRUE(view->isDoubleClickEnabled);
    EXPECT_TRUE(view->acceptsFirstMouse(nullptr));
}

TEST(ScenePhase, FollowsTheWindowsActivityAndReportsOnlyChanges) {
    std::vector<std::pair<ScenePhase, ScenePhase>> calls;
    TestHost host(onScenePhaseChange(ui::Text("scene"),
                                     [&](ScenePhase old, ScenePhase now) { calls.emplace_back(old, now); }));
    auto other = Window::make({{0, 0}, {100, 100}});
    host.window->makeMainWindow();
    host.window->makeKeyAndOrderFront();
    host.settle();
    EXPECT_TRUE(calls.empty()); // key from the starting phase active

    other->orderFront();
    other->makeKeyWindow(); // key → active (still main): both active
    host.settle();
    // Proves that key status really moved to the other window; otherwise the empty call list below
    // would say nothing.
    ASSERT_FALSE(host.window->isKeyWindow());
    EXPECT_TRUE(calls.empty());

    // The host's window is now neither key nor main, which is reported as background. The pairs
    // hold the old phase first and then the new one.
    other->makeMainWindow(); // active → inactive
    host.settle();
    using P = std::pair<ScenePhase, ScenePhase>;
    EXPECT_EQ(calls, (std::vector<P>{{ScenePhase::active, ScenePhase::background}}));

    // Key status alone brings the phase back to active; nothing here makes the window main again.
    host.window->makeKeyWindow(); // inactive → key
    host.settle();
    EXPECT_EQ(calls, (std::vector<P>{{ScenePhase::active, ScenePhase::background},
                                     {ScenePhase::background, ScenePhase::active}}));
}

TEST(ScenePhase, AViewFirstShownInAnInactiveWindowThatStaysSoIsNotCalled) {
    int calls = 0;
    // The modifier is built by hand so that its starting phase can be background, and its body is
    // applied directly. The window is not made key or main here, so the phase it finds equals the
    // starting one, and ordering it out changes nothing.
    OnScenePhaseChangeModifier modifier{[&](ScenePhase, ScenePhase) { ++calls; }, ScenePhase::background};
    TestHost host(modifier.body(ui::Text("scene")));
    host.settle();
    host.window->orderOut();
    host.settle();
    EXPECT_EQ(calls, 0);
}

// A popover showing declarative content, on the test host's application and clock.
struct PopoverFixture {
    // Declared before the popover, so the application and clock exist before it and are destroyed
    // after it.
    TestHost host{ui::Text("")};
    std::shared_ptr<platform::ui::Popover> popover = std::make_shared<platform::ui::Popover>();

    // The size and the controller are set before the popover is shown, and the settle at the end
    // lets the content react to its new window, so callers can check the result right after this
    // returns.
    void show(ui::AnyView content) {
        popover->contentSize = {200, 100};
        popover->contentViewController = std::make_shared<ui::HostingController>(std::move(content));
        popover->show(Rect{{0, 0}, {10, 10}}, host.hostingView, platform::ui::Edge::bottom);
        host.settle();
    }
};

TEST(FloatingPopover, InAShownPopoverHidesTheAnchorAndStopsTheAnimation) {
    for (bool animates : {false, true}) {
        PopoverFixture fixture;
        fixture.show(floatingPopover(ui::Text("Tip"), animates));
        // The window is dereferenced below, so the test stops here if the popover did not open.
        ASSERT_TRUE(fixture.popover->window());
        // The anchor is hidden for both values of animates; the argument decides the window's
        // animation alone.
        EXPECT_TRUE(fixture.popover->shouldHideAnchor) << animates;
        EXPECT_EQ(fixture.popover->window()->animates, animates);
        // The content controller is followed by the popover, the popover by its window.
        EXPECT_EQ(fixture.popover->contentViewController->nextResponder(), fixture.popover);
        EXPECT_EQ(fixture.popover->nextResponder(), fixture.popover->window());
        fixture.popover->close(); // leaving the window changes nothing
        EXPECT_TRUE(fixture.popover->shouldHideAnchor);
        EXPECT_FALSE(fixture.popover->window());
    }
}

TEST(FloatingPopover, AppliesOnlyWhatTheWindowAndPopoverOffer) {
    struct Case {
        const char* name;
        bool windowOffersAnimates;
        bool popoverOffersHideAnchor;
        bool expectedAnimates;
        bool expectedHidden;
    } cases[] = {
        {"both offered", true, true, false, true},
        {"no animation switch", false, true, true, true},
        {"no hide-anchor", true, false, false, false},
    };
    for (const auto& c : cases) {
        PopoverFixture fixture;
        // This switch belongs to the popover and can be set before it is shown, while the window's
        // own switch has to wait until showing has created the window. The content is plain text,
        // so the direct makeFloat() call accounts for the changes.
        fixture.popover->offersHideAnchor = c.popoverOffersHideAnchor;
        fixture.show(ui::Text("Tip"));
        auto window = fixture.popover->window();
        window->offersAnimatesSwitch = c.windowOffersAnimates;
        // The two effects are independent. Asked for no animation, a window without the switch
        // keeps animates true while the anchor is still hidden; a popover without the hide-anchor
        // option keeps its anchor while the animation is still turned off.
        FloatingPopoverViewModifier::makeFloat(window, false);
        EXPECT_EQ(window->animates, c.expectedAnimates) << c.name;
        EXPECT_EQ(fixture.popover->shouldHideAnchor, c.expectedHidden) << c.name;
    }
    // No window, a window without a content controller, and one whose controller is followed by
    // the window itself: nothing happens.
    FloatingPopoverViewModifier::makeFloat(nullptr, false);
    auto plain = Window::make(Rect{{0, 0}, {100, 100}});
    FloatingPopoverViewModifier::makeFloat(plain, false);
    plain->setContentViewController(std::make_shared<ui::HostingController>(ui::Text("x")));
    FloatingPopoverViewModifier::makeFloat(plain, false);
    // Both calls asked for no animation, yet the value stays true: with no popover following a
    // content controller, even the window's own switch is left alone.
    EXPECT_TRUE(plain->animates);
}

TEST(PlatformAgnosticHostedAttachmentView, SizesToItsContentAndInvalidatesOnlyOnChange) {
    TestHost host{ui::Text("")}; // the application and main queue the content runs on
    auto window = Window::make(Rect{{0, 0}, {400, 300}});
    auto attachment =
        PlatformAgnosticHostedAttachmentView::make(ui::Color(platform::ui::Color::black()).frame(120, 30));
    auto parent = window->contentView();
    parent->addSubview(attachment);
    auto& hosted = attachment->hostingController->hostingView();
    ASSERT_EQ(attachment->subviews().size(), 1u);
    // The one subview is the hosting view that the controller owns, so changes made through this
    // reference act on what is displayed.
    EXPECT_EQ(attachment->subviews()[0].get(), &hosted);
    EXPECT_EQ(attachment->layer()->backgroundColor, platform::ui::Color::clear());
    EXPECT_EQ(hosted.layer()->backgroundColor, platform::ui::Color::clear());

    // The cache is empty until the size is first asked for. This check must come before the next
    // line, because that call measures the content and fills the cache.
    EXPECT_EQ(attachment->cachedIntrinsicContentSize(), std::nullopt);
    EXPECT_EQ(attachment->intrinsicContentSize(), (platform::ui::Size{120, 30}));
    EXPECT_EQ(attachment->cachedIntrinsicContentSize(), (platform::ui::Size{120, 30}));

    // A layout that measures the same size leaves the superview alone.
    attachment->setFrame(Rect{{10, 10}, {120, 30}});
    // Clears marks left on the parent by the setup above, so a mark seen after the layout can come
    // only from the layout itself.
    parent->setNeedsLayout(false);
    attachment->layoutSubtreeIfNeeded();
    // The hosted view fills the attachment in the attachment's own coordinates, so its origin is
    // (0, 0) although the attachment sits at (10, 10).
    EXPECT_EQ(hosted.frame(), (Rect{{0, 0}, {120, 30}}));
    EXPECT_FALSE(parent->needsLayout());

    // New content of another size: the next layout invalidates once and caches the new size.
    hosted.setRootView(ui::Color(platform::ui::Color::black()).frame(200, 40));
    // Marks the attachment by hand so that the next call certainly lays it out and measures the
    // new content. The size goes from 120 by 30 to 200 by 40, and the parent, unmarked until now,
    // must be marked.
    attachment->setNeedsLayout(true);
    attachment->layoutSubtreeIfNeeded();
    EXPECT_TRUE(parent->needsLayout());
    EXPECT_EQ(attachment->intrinsicContentSize(), (platform::ui::Size{200, 40}));

    // Has the cursor areas set up again; the result must be a single arrow area covering the whole
    // bounds, at the size the attachment has now.
    attachment->invalidateCursorRects();
    ASSERT_EQ(attachment->cursorRects().size(), 1u);
    EXPECT_EQ(attachment->cursorRects()[0].rect, attachment->bounds());
    EXPECT_EQ(attachment->cursorRects()[0].cursor, platform::ui::Cursor::arrow());
}

} // namespace
} // namespace vtr
