/*
 * Checks how events travel through the input views: which are consumed, which go to a closure, and
 * which continue to the view beneath or above. Most tests place a Recorder where an unhandled
 * event should land, send events through the host or its application, and compare the logs. The
 * body-based tests read shared flags and labels that the view graph does not observe, so they set
 * a new root and settle after changing one. Tests of the views themselves call or host them
 * directly.
 */
#include "ViewToolbelt/Input/EventMonitor.h"
#include "ViewToolbelt/Input/InteractionPassthrough.h"
#include "ViewToolbelt/Input/KeyboardKey.h"
#include "ViewToolbelt/Input/OnClick.h"
#include "ViewToolbelt/Input/OnDismantle.h"

#include "Platform/UI/Testing/TestHost.h"
#include "Platform/UI/Views/ScrollView.h"
#include "Platform/UI/Windows/Window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vtr {
namespace {

using namespace std::chrono_literals;
namespace ui = platform::ui;
namespace declarative = platform::ui::declarative;
using ui::Event;
using ui::testing::TestHost;

// A plain coloured leaf for the modifiers to wrap; it handles no events itself.
declarative::AnyView red() {
    return declarative::Color(ui::Color::sRGB(1, 0, 0));
}

/// Records the events that reach it and hands none on.
class Recorder : public ui::View {
public:
    using View::View;
    std::vector<std::string> log;
    // Needed for key tests: a view that refuses first responder status would not receive the keys.
    bool acceptsFirstResponder() const override { return true; }
    void keyDown(const Event& e) override { log.push_back("keyDown " + std::to_string(e.keyCode)); }
    void mouseDown(const Event&) override { log.push_back("mouseDown"); }
    void mouseUp(const Event&) override { log.push_back("mouseUp"); }
    void rightMouseDown(const Event&) override { log.push_back("rightMouseDown"); }
    void rightMouseUp(const Event&) override { log.push_back("rightMouseUp"); }
    void otherMouseDown(const Event&) override { log.push_back("otherMouseDown"); }
    void otherMouseUp(const Event&) override { log.push_back("otherMouseUp"); }
    void scrollWheel(const Event&) override { log.push_back("scrollWheel"); }
};

// The mapping is checked in both directions, from code to key and from key back to raw value.
TEST(KeyboardKey, CodesOutsideTheTableAreNoKey) {
    const std::vector<std::pair<std::uint64_t, KeyboardKey>> table = {
        {36, KeyboardKey::return_},    {48, KeyboardKey::tab},        {49, KeyboardKey::space},
        {51, KeyboardKey::backspace},  {53, KeyboardKey::escape},     {115, KeyboardKey::home},
        {119, KeyboardKey::end},       {123, KeyboardKey::leftArrow}, {124, KeyboardKey::rightArrow},
        {125, KeyboardKey::downArrow}, {126, KeyboardKey::upArrow},
    };
    for (const auto& [code, key] : table) {
        EXPECT_EQ(keyboardKey(code), key) << code;
        EXPECT_EQ(rawValue(key), code);
    }
    // 52 falls in the gap between the listed 51 and 53, 127 lies just past the last entry, and 1
    // << 20 is far outside, so neither neighbours nor large codes may be rounded to a key.
    for (std::uint64_t code : {0u, 37u, 52u, 127u, 1u << 20}) {
        EXPECT_EQ(keyboardKey(code), std::nullopt) << code;
    }
}

TEST(EventMonitor, KeysAreConsumedWhileTheViewIsShownAndOnlyTypesOfTheMaskArrive) {
    // Shared ownership lets the body closure read the current flag whenever the graph runs it.
    auto shown = std::make_shared<bool>(true);
    std::vector<std::string> seen;
    auto root = [&] {
        return declarative::ViewBody("root", [&seen, shown](declarative::ViewContext&) {
            return declarative::when(
                *shown, onLocalEvent(red(), Event::mask(Event::Type::keyDown), [&seen](const Event& e) {
                    seen.push_back(std::to_string(e.keyCode));
                    // True consumes the event and false hands it on, so escape stops at the
                    // monitor while other keys reach the first responder.
                    return keyboardKey(e.keyCode) == KeyboardKey::escape;
                }));
        });
    };
    TestHost host(root());
    auto recorder = std::make_shared<Recorder>();
    host.hostingView->addSubview(recorder);
    host.window->makeFirstResponder(recorder);

    host.key(53);
    host.key(0, "a");
    host.key(53, "", false); // a key-up: outside the mask
    // The monitor saw both key-downs, but the recorder got only code 0, because 53 was consumed.
    // The key-up was not offered to the monitor.
    EXPECT_EQ(seen, (std::vector<std::string>{"53", "0"}));
    EXPECT_EQ(recorder->log, (std::vector<std::string>{"keyDown 0"}));

    *shown = false;
    // Changing the flag alone triggers nothing; the new root makes the body run again and drop the
    // monitored view.
    host.graph().setRootView(root());
    host.settle();
    host.key(53);
    EXPECT_EQ(seen.size(), 2u);
    // With the view gone its monitor is gone too, so escape now arrives at the recorder and seen
    // stays at two entries.
    EXPECT_EQ(recorder->log, (std::vector<std::string>{"keyDown 0", "keyDown 53"}));
}

TEST(EventMonitor, InstallingTwiceLeavesOneMonitorAndReleasingTheHolderRemovesIt) {
    TestHost host(red());
    int calls = 0;
    // The modifier is used without a view, so the test controls when it installs and when its
    // holder is released.
    EventMonitorViewModifier modifier{Event::mask(Event::Type::keyDown), [&](const Event&) {
                                          ++calls;
                                          return false;
                                      }};
    EventMonitorViewModifier::MonitorHolder holder;
    // Reads and writes the local holder. The second installation can therefore find what the first
    // one stored.
    declarative::Binding<EventMonitorViewModifier::MonitorHolder> binding(
        [&] { return holder; }, [&](auto value) { holder = value; });
    modifier.installMonitor(binding);
    modifier.installMonitor(binding);
    host.key(53);
    // Two live monitors would have counted the one key press twice.
    EXPECT_EQ(calls, 1);
    // The holder owns the monitor's lifetime: emptying it ends the monitoring, and the next key
    // leaves the count unchanged.
    holder.reset();
    host.key(53);
    EXPECT_EQ(calls, 1);
}

TEST(OnDismantle, TheLatestActionRunsOnceWhenTheViewLeavesAndNotOnUpdates) {
    auto label = std::make_shared<std::string>("first");
    auto shown = std::make_shared<bool>(true);
    std::vector<std::string> log;
    auto root = [&] {
        return declarative::ViewBody("root", [&log, label, shown](declarative::ViewContext&) {
            // Copied while the body runs, so each update creates an action with its own name.
            // Reading the label inside the action would hide whether the old or new action ran.
            const std::string name = *label;
            return declarative::when(*shown, onDismantle(red(), [&log, name] { log.push_back(name); }));
        });
    };
    TestHost host(root());
    *label = "second";
    host.graph().setRootView(root());
    host.settle();
    // Replacing the action is an update, not a departure, so neither "first" nor "second" may be
    // logged yet.
    EXPECT_TRUE(log.empty());
    // The modifier adds one helper view to the hierarchy. It is hidden, so it neither draws nor
    // catches clicks.
    ASSERT_EQ(host.hostingView->subviews().size(), 1u);
    EXPECT_TRUE(host.hostingView->subviews()[0]->isHidden());
    *shown = false;
    host.graph().setRootView(root());
    host.settle();
    EXPECT_EQ(log, (std::vector<std::string>{"second"}));
}

// Each row sends one event to a ClickableView lying on a Recorder. Of the "other" buttons, just
// number 2 counts as the middle button; 3 and 1 go to the base even when closures are set.
TEST(ClickableView, ButtonsGoToTheirClosureElseToTheBase) {
    struct Case {
        Event::Type type;
        int buttonNumber;
        bool withClosures;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {Event::Type::leftMouseDown, 0, true, "closure leftMouseDown"},
        {Event::Type::leftMouseDown, 0, false, "mouseDown"},
        {Event::Type::leftMouseUp, 0, true, "closure leftMouseUp"},
        {Event::Type::rightMouseDown, 1, true, "closure rightMouseDown"},
        {Event::Type::rightMouseDown, 1, false, "rightMouseDown"},
        {Event::Type::rightMouseUp, 1, false, "rightMouseUp"},
        {Event::Type::otherMouseDown, 2, true, "closure middleMouseDown"},
        {Event::Type::otherMouseDown, 3, true, "otherMouseDown"},
        {Event::Type::otherMouseDown, 2, false, "otherMouseDown"},
        {Event::Type::otherMouseUp, 2, true, "closure middleMouseUp"},
        {Event::Type::otherMouseUp, 1, true, "otherMouseUp"},
    };
    TestHost host(red());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected + " " + std::to_string(c.buttonNumber));
        std::vector<std::string> closures;
        auto closure = [&](std::string name) -> ClickableView::Handler {
            if (!c.withClosures) {
                // An empty handler stands for a button without a closure, which makes the view
                // pass the event up to its superview.
                return {};
            }
            return [&closures, name](const Event&) { closures.push_back("closure " + name); };
        };
        // The recorder is the superview and the clickable view covers it completely, so a click at
        // (50, 50) hits the clickable view first.
        auto base = std::make_shared<Recorder>(ui::Rect::make(0, 0, 100, 100));
        auto clickable = std::make_shared<ClickableView>(ClickableView::Handlers{
            closure("leftMouseDown"), closure("leftMouseUp"), closure("rightMouseDown"),
            closure("rightMouseUp"), closure("middleMouseDown"), closure("middleMouseUp")});
        clickable->setFrame(ui::Rect::make(0, 0, 100, 100));
        base->addSubview(clickable);
        auto window = ui::Window::make(ui::Rect::make(0, 0, 100, 100));
        window->setContentView(base);
        auto event = Event::mouse(c.type, {50, 50}, window);
        // The expected route depends on this number as well as the type, so it is set to the row's
        // value after the event is made.
        event.buttonNumber = c.buttonNumber;
        host.application->sendEvent(event);
        // Closure calls and base calls are joined before comparing. An event that was handled
        // twice, or not at all, would fail the same check.
        std::vector<std::string> all = closures;
        all.insert(all.end(), base->log.begin(), base->log.end());
        EXPECT_EQ(all, (std::vector<std::string>{c.expected}));
        window->close();
    }
}

TEST(ClickableView, AnUpdateReplacesAllSixClosures) {
    TestHost host(red());
    std::vector<std::string> log;
    auto logging = [&](std::string name) { return [&log, name](const Event&) { log.push_back(name); }; };
    ui::RepresentableHost<ClickableViewRepresentable> representable;
    representable.update(
        ClickableViewRepresentable({logging("old left"), {}, logging("old right"), {}, {}, {}}));
    // Drops the right-button closure and replaces the left one. If the update merged the sets
    // instead of replacing them, "old right" would still be logged below.
    representable.update(ClickableViewRepresentable({logging("new left"), {}, {}, {}, {}, {}}));
    auto& view = *representable.hosted();
    // The handlers are called directly, without a window, because this test concerns the stored
    // closures and not event routing.
    view.mouseDown(Event::mouse(Event::Type::leftMouseDown, {}, nullptr));
    view.rightMouseDown(Event::mouse(Event::Type::rightMouseDown, {}, nullptr));
    EXPECT_EQ(log, (std::vector<std::string>{"new left"}));
}

TEST(OnPressDown, ALongFarPressCallsOnDownOnceAndTheNextPressAgain) {
    int downs = 0;
    TestHost host(onPressDown(red().frame(100, 100), [&] { ++downs; }), {100, 100});
    host.mouseDown({50, 50});
    // Ten steps of 500 ms and 30 points hold the press for five seconds and drag it to x 350, well
    // outside the 100-point view. Neither time nor distance may end the press or start a second
    // one.
    for (int i = 1; i <= 10; ++i) {
        host.advance(500ms);
        host.mouseDragged({50.0 + 30 * i, 50});
    }
    host.mouseUp({350, 50});
    EXPECT_EQ(downs, 1);
    // The release reset the state, so a fresh press counts again.
    host.tap({50, 50});
    EXPECT_EQ(downs, 2);
}

TEST(InteractionPassthrough, ScrollsGoToTheEnclosingScrollViewAndEverythingElseThrough) {
    TestHost host(red());
    auto scrollView = std::make_shared<ui::ScrollView>(ui::Rect::make(0, 0, 200, 200));
    auto document = std::make_shared<ui::View>(ui::Rect::make(0, 0, 200, 1000));
    auto content = std::make_shared<Recorder>(ui::Rect::make(0, 0, 200, 1000));
    // Covers x 40 to 140 and y 0 to 100 of the document. Points at x 50 are therefore over the
    // overlay, and x 20 is beside it.
    auto passthrough = std::make_shared<InteractionPassthroughView>(ui::Rect::make(40, 0, 100, 100));
    passthrough->ignoredInteractions = {ViewInteractions::scrollWheel()};
    document->addSubview(content);
    // Added after the content, so it lies on top and is hit first wherever the two overlap.
    document->addSubview(passthrough);
    scrollView->setDocumentView(document);
    auto window = ui::Window::make(ui::Rect::make(0, 0, 200, 200));
    window->setContentView(scrollView);
    auto send = [&](Event event) {
        event.setWindow(window);
        host.application->sendEvent(event);
    };

    // The click lands on the overlay but is logged by the content below, since only scrolling is
    // listed as ignored.
    send(Event::mouse(Event::Type::leftMouseDown, {50, 50}, window));
    send(Event::scroll({20, 50}, window, 0, -30)); // beside the overlay: the content's
    EXPECT_EQ(content->log, (std::vector<std::string>{"mouseDown", "scrollWheel"}));
    EXPECT_EQ(scrollView->contentOffset(), (ui::Point{0, 0}));

    send(Event::scroll({50, 50}, window, 0, -30)); // over it: the scroll view's
    // A delta of -30 moves the content offset to +30. The content's log stays at two entries, so
    // the scroll skipped the view directly below.
    EXPECT_EQ(scrollView->contentOffset(), (ui::Point{0, 30}));
    EXPECT_EQ(content->log.size(), 2u);

    // With nothing ignored, the scroll passes through like a click. The content records it and
    // hands it no further, so the offset remains at 30.
    passthrough->ignoredInteractions = {};
    send(Event::scroll({50, 50}, window, 0, -30));
    EXPECT_EQ(content->log.back(), "scrollWheel");
    EXPECT_EQ(scrollView->contentOffset(), (ui::Point{0, 30}));

    // Without an enclosing scroll view the scroll is dropped.
    auto plain = std::make_shared<Recorder>(ui::Rect::make(0, 0, 200, 200));
    auto lone = std::make_shared<InteractionPassthroughView>(ui::Rect::make(0, 0, 200, 200));
    lone->ignoredInteractions = {ViewInteractions::scrollWheel()};
    plain->addSubview(lone);
    window->setContentView(plain);
    send(Event::scroll({50, 50}, window, 0, -30));
    // The plain view below would have logged a scroll that merely passed through, so an empty log
    // shows that it was not redirected there.
    EXPECT_TRUE(plain->log.empty());
    window->close();
}

} // namespace
} // namespace vtr
