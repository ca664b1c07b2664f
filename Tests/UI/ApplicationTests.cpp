/*
 * Checks how an application object routes events, tracks its key window, stacks cursors and runs
 * delayed blocks. Apart from the event constants and the death test, the tests share a fixture
 * that builds an application on a manual clock and opens a key window. Views, monitors and blocks
 * append to logs, and the order of the entries is what the tests compare. Delayed work is driven
 * by advancing the clock, not by waiting.
 */
#include "Platform/AppKit/Application.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Application/Application.h"
#include "Platform/UI/Application/MainLoopDriver.h"
#include "Platform/UI/Events/Cursor.h"
#include "Platform/UI/Views/View.h"
#include "Platform/UI/Windows/Screen.h"
#include "Platform/UI/Windows/Window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace platform::ui {
namespace {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

/// Logs the mouse and key events it takes, with its name.
class TakingView : public View {
public:
    TakingView(std::string name, Log& log, Rect frame) : View(frame), name_(std::move(name)), log_(log) {}
    // Accepting lets a press make the view first responder, which the drag test checks and key
    // events depend on.
    bool acceptsFirstResponder() const override { return true; }
    void mouseDown(const Event&) override { log_.push_back(name_ + " down"); }
    void mouseDragged(const Event&) override { log_.push_back(name_ + " dragged"); }
    void mouseUp(const Event&) override { log_.push_back(name_ + " up"); }
    void keyDown(const Event& event) override { log_.push_back(name_ + " key " + event.characters); }

private:
    std::string name_;
    // A reference to the fixture's log, so the view must not outlive the test.
    Log& log_;
};

// Member order matters: the clock comes first because the application and the driver are built
// from it, and the log precedes the window, so it is destroyed only after the window has gone.
struct ApplicationFixture : ::testing::Test {
    ManualClock clock;
    std::shared_ptr<Application> application = Application::make(clock);
    MainLoopDriver driver{clock};
    Log log;
    std::shared_ptr<Window> window = Window::make(Rect::make(0, 0, 200, 100));

    // Key events in these tests name no window, so they need a key window to arrive anywhere.
    ApplicationFixture() { window->makeKeyAndOrderFront(); }
};

using EventDispatch = ApplicationFixture;

// A press captures the mouse: the view that took it gets the drags and the release, wherever the
// pointer is by then.
TEST_F(EventDispatch, DraggedAndUpReachTheViewThatTookTheDown) {
    auto left = std::make_shared<TakingView>("left", log, Rect::make(0, 0, 100, 100));
    auto right = std::make_shared<TakingView>("right", log, Rect::make(100, 0, 100, 100));
    window->contentView()->addSubview(left);
    window->contentView()->addSubview(right);
    using T = Event::Type;
    // x = 10 lies in the left view and 150 in the right one. The first drag and release happen
    // over the right view but belong to the left; the second press starts on the right and ends
    // over the left.
    for (auto [type, x] : {std::pair{T::leftMouseDown, 10.0},
                           {T::leftMouseDragged, 150.0},
                           {T::leftMouseUp, 150.0},
                           {T::leftMouseDown, 150.0},
                           {T::leftMouseUp, 10.0}}) {
        application->sendEvent(Event::mouse(type, {x, 50}, window));
    }
    EXPECT_EQ(log, (Log{"left down", "left dragged", "left up", "right down", "right up"}));
    EXPECT_EQ(window->firstResponder(), right);
    // An event is current only while it is being dispatched, so none is left after the last
    // sendEvent returns.
    EXPECT_FALSE(application->currentEvent().has_value());
}

TEST_F(EventDispatch, MonitorsRunInOrderAndAConsumingOneStopsAKeyDown) {
    auto view = std::make_shared<TakingView>("view", log, Rect::make(0, 0, 200, 100));
    window->contentView()->addSubview(view);
    window->makeFirstResponder(view);
    // This mask matches no key event, so "mouse monitor" must not show up in the log. The returned
    // handle is dropped here and below, and the monitor stays registered all the same.
    application->addLocalMonitorForEvents(Event::mask(Event::Type::leftMouseDown), [&](const Event& e) {
        log.push_back("mouse monitor");
        return e;
    });
    // Returning a changed event replaces it for whatever comes later, both the next monitor and
    // the view.
    application->addLocalMonitorForEvents(Event::mask(Event::Type::keyDown),
                                          [&](const Event& e) -> std::optional<Event> {
                                              log.push_back("first " + e.characters);
                                              auto changed = e;
                                              changed.characters = "B";
                                              return changed;
                                          });
    // Masks combine with a bitwise or. Returning nullopt consumes the event, so the view sees
    // nothing while this monitor is installed.
    auto consuming = application->addLocalMonitorForEvents(Event::mask(Event::Type::keyDown) |
                                                               Event::mask(Event::Type::keyUp),
                                                           [&](const Event& e) -> std::optional<Event> {
                                                               log.push_back("second " + e.characters);
                                                               return std::nullopt;
                                                           });

    // The first monitor sees "b" and passes on "B", which the second one logs and swallows. Once
    // that is removed, the next press reaches the view as "B".
    application->sendEvent(Event::key(Event::Type::keyDown, 11, "b"));
    application->removeMonitor(consuming);
    application->sendEvent(Event::key(Event::Type::keyDown, 11, "b")); // to the key window's first responder

    EXPECT_EQ(log, (Log{"first b", "second B", "first b", "view key B"}));
}

TEST_F(EventDispatch, AMonitorThatRemovesItselfWhileCalledIsSafe) {
    Application::EventMonitor self;
    int calls = 0;
    int laterCalls = 0;
    // The callback drops the last outside reference to the monitor it belongs to. Dispatch has to
    // hold one of its own during the call, or the closure and its captures would be destroyed
    // while running.
    self = application->addLocalMonitorForEvents(Event::anyMask, [&](const Event& e) {
        ++calls;
        application->removeMonitor(self);
        self.reset(); // the monitor's last outside reference goes while it runs
        return e;
    });
    application->addLocalMonitorForEvents(Event::anyMask, [&](const Event& e) {
        ++laterCalls;
        return e;
    });
    application->sendEvent(Event::key(Event::Type::keyDown, 0, "a"));
    application->sendEvent(Event::key(Event::Type::keyDown, 0, "a"));
    EXPECT_EQ(calls, 1);
    // The later monitor must see both events: removing an entry during the first dispatch may not
    // make the loop skip the one after it.
    EXPECT_EQ(laterCalls, 2);
}

// A type's mask is one bit at the position of its number: keyDown is 10, so its mask is 1 << 10,
// or 1024. Code that stores or compares raw values relies on these numbers.
TEST(EventValues, MasksAndModifierBitsAreThePlatformsNumbers) {
    EXPECT_EQ(Event::mask(Event::Type::keyDown), 1u << 10);
    EXPECT_EQ(Event::mask(Event::Type::scrollWheel), 1u << 22);
    EXPECT_EQ(Event::shift, 1u << 17);
    EXPECT_EQ(Event::control, 1u << 18);
    EXPECT_EQ(Event::option, 1u << 19);
    EXPECT_EQ(Event::command, 1u << 20);
}

// MARK: Windows

using Windows = ApplicationFixture;

TEST_F(Windows, KeyChangesArePostedAsTheObserverOfUIWindowsSeesThem) {
    auto other = Window::make(Rect::make(0, 0, 10, 10));
    Log posted;
    std::vector<platform::NotificationCenter::ObserverToken> tokens;
    for (const char* name :
         {appkit::Window::didBecomeKeyNotification, appkit::Window::didResignKeyNotification}) {
        // The null object lets posts from both windows through. `name` is captured by value
        // because the loop variable changes, while `posted` is shared by reference.
        tokens.push_back(
            NotificationCenter::defaultCenter().addObserver(name, nullptr, [&, name](const Notification& n) {
                auto uiWindow = std::dynamic_pointer_cast<Window>(n.object);
                auto appkitWindow = std::dynamic_pointer_cast<appkit::Window>(n.object);
                // Inside the lambda a failed ASSERT leaves only the callback, not the test; it
                // keeps the null case away from the comparison below.
                ASSERT_TRUE(uiWindow && appkitWindow);
                posted.push_back(std::string(uiWindow == window ? "window " : "other ") + name);
            }));
    }
    other->makeKeyAndOrderFront();
    other->makeKeyWindow(); // key already: nothing
    // Closing the key window makes it resign and takes it off the application's list, as the last
    // checks expect.
    other->close();
    window->makeKeyWindow();

    // The old key window resigns before the new one becomes key.
    EXPECT_EQ(posted,
              (Log{"window NSWindowDidResignKeyNotification", "other NSWindowDidBecomeKeyNotification",
                   "other NSWindowDidResignKeyNotification", "window NSWindowDidBecomeKeyNotification"}));
    EXPECT_EQ(application->windows(), (std::vector<std::shared_ptr<Window>>{window}));
    EXPECT_EQ(application->keyWindow(), window);
}

TEST_F(Windows, AnInactiveApplicationHasNoKeyWindowUntilItIsActiveAgain) {
    int activations = 0;
    auto token =
        NotificationCenter::defaultCenter().addObserver(appkit::Application::didBecomeActiveNotification,
                                                        nullptr, [&](const Notification&) { ++activations; });
    application->deactivate();
    EXPECT_EQ(application->keyWindow(), nullptr);
    EXPECT_FALSE(window->isKeyWindow());
    // Activation gives key status back to the same window without another makeKeyWindow call.
    application->activate();
    EXPECT_EQ(application->keyWindow(), window);
    EXPECT_EQ(activations, 1);
}

TEST_F(Windows, ScreenChangesArePostedAndSetTheScale) {
    auto retina = std::make_shared<Screen>(Rect::make(0, 0, 1440, 900), 2);
    int posts = 0;
    // Only posts about this window are counted.
    auto token = NotificationCenter::defaultCenter().addObserver(
        appkit::Window::didChangeScreenNotification, window.get(), [&](const Notification&) { ++posts; });
    EXPECT_EQ(window->backingScaleFactor(), 1);
    window->setScreen(retina);
    // Setting the same screen again is no change, so the count stays at 1.
    window->setScreen(retina);
    EXPECT_EQ(window->backingScaleFactor(), 2);
    EXPECT_EQ(posts, 1);
}

TEST_F(Windows, CursorsStackOnTheApplication) {
    EXPECT_EQ(Cursor::current(), Cursor::arrow());
    // set() replaces the current cursor and push() covers it, so the pop below brings back the
    // I-beam and not the arrow.
    Cursor::iBeam()->set();
    Cursor::pointingHand()->push();
    EXPECT_EQ(Cursor::current(), Cursor::pointingHand());
    Cursor::pop();
    EXPECT_EQ(Cursor::current(), Cursor::iBeam());
}

// MARK: The main actor's time

using MainActor = ApplicationFixture;

TEST_F(MainActor, DelayedBlocksRunWhenTheClockReachesThemUnlessCancelled) {
    auto first = application->after(2s, [&] { log.push_back("2s"); });
    auto cancelled = application->after(1s, [&] { log.push_back("cancelled"); });
    auto second = application->after(3s, [&] { log.push_back("3s"); });
    // Lets all three blocks start sleeping on the clock before time moves; the count of 3 confirms
    // it.
    driver.runUntilIdle();
    ASSERT_EQ(clock.sleeperCount(), 3u);
    cancelled.cancel();
    // Now at 1s, when the cancelled block would have been due. The next steps reach 2s and then
    // 7s, past the last block's 3s.
    driver.advance(1s);
    EXPECT_TRUE(log.empty());
    driver.advance(1s);
    EXPECT_EQ(log, (Log{"2s"}));
    driver.advance(5s);
    EXPECT_EQ(log, (Log{"2s", "3s"}));
    EXPECT_TRUE(cancelled.isFinished());
}

TEST(MainThreadDeathTest, UseFromAnotherThreadStopsTheProgramWithAMessage) {
    // The threadsafe style runs the test binary anew for the child instead of just forking, which
    // suits a statement that starts a thread itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ManualClock clock;
            auto application = Application::make(clock);
            std::thread([] { Window::make(Rect::make(0, 0, 1, 1)); }).join();
        },
        "UI object used off the main thread");
}

} // namespace
} // namespace platform::ui
