/*
 * Tests how the application state observer derives active or background from the windows it is
 * told about. Fakes stand in for the windows, the application and the clock, and a real
 * notification center carries the events. A table of scenarios sets up windows, makes the
 * observer, runs the steps and compares the published states with the expected ones. Steps change
 * a window's flags before posting, since a flag change alone notifies nobody. The remaining tests
 * cover the observer's lifetime, its defaults, its container entry and equality of the state
 * types.
 */
#include "DeviceCore/NetworkState.h"
#include "DeviceUI/DefaultApplicationStateObserver.h"
#include "DeviceUI/IdleTimerService.h"

#include "Platform/AppKit/Application.h"
#include "Platform/Concurrency/MainQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vtr {
namespace {

using namespace std::chrono_literals;
using platform::appkit::Application;
using platform::appkit::Window;
using Instant = platform::ContinuousClock::time_point;

// The flags are public so that steps can set them directly. The defaults describe an ordinary open
// window at level 0.
struct FakeWindow final : Window {
    int windowLevel = 0;
    bool visible = true;
    bool occluded = false;
    bool miniaturized = false;

    int level() const override { return windowLevel; }
    std::uint32_t occlusionState() const override {
        // The result is a bit mask, so an occluded window is one whose visible bit is missing. The
        // braces make both branches the same unsigned type.
        return occluded ? 0u : std::uint32_t{occlusionStateVisible};
    }
    bool isVisible() const override { return visible; }
    bool isMiniaturized() const override { return miniaturized; }
};

struct FakeApplication final : ApplicationStateProtocol {
    std::vector<std::shared_ptr<Window>> openWindows;
    // A fixed answer that no scenario expects, so an active or background result must come from
    // the windows instead.
    ApplicationState applicationState() const override { return ApplicationState::inactive(false); }
    std::vector<std::shared_ptr<Window>> windows() const override { return openWindows; }
};

struct SettableInstants final : CurrentInstantProvider {
    // Starts at one hour rather than zero, so a real reading differs from a default time_point.
    // The expected focus times below rely on the same start.
    Instant instant = Instant(1h);
    Instant now() const override { return instant; }
};

/// One scenario: the windows present at start, then steps that change windows, move the clock and
/// post notifications.
struct Scenario {
    platform::NotificationCenter center;
    std::shared_ptr<FakeApplication> application = std::make_shared<FakeApplication>();
    std::shared_ptr<SettableInstants> clock = std::make_shared<SettableInstants>();
    std::vector<std::shared_ptr<FakeWindow>> windows;

    // Returns the same object that the application lists, so a notification's sender can be
    // matched to an open window. A wrong index throws.
    std::shared_ptr<FakeWindow> window(int index) { return windows.at(index); }
    void post(const char* name, int index) { center.post(name, window(index)); }
    void postFromApplication(const char* name) { center.post(name, application); }
};

TEST(ApplicationStateObserverTest, StateFollowsWindowVisibility) {
    using Step = std::function<void(Scenario&)>;
    const auto active = ApplicationState::active();
    const auto background = ApplicationState::background();
    const auto unknown = ApplicationState::unknown();
    struct Case {
        const char* description;
        std::vector<int> windowLevels; // one visible window per entry
        std::vector<Step> steps;
        // Begins with the state at subscription, so it is never empty and its last entry is the
        // expected final state.
        std::vector<ApplicationState> published;
        ApplicationState previous;
        // Empty in the cases that end in the background; otherwise the instant at which the
        // current active stretch began.
        std::optional<Instant> focus;
    };
    // Moves the clock without posting anything, so the observer can notice it only at a later
    // event.
    const Step later = [](Scenario& s) { s.clock->instant += 5s; };
    const auto key = [](int i) {
        return Step([i](Scenario& s) { s.post(Window::didBecomeKeyNotification, i); });
    };
    const auto miniaturize = [](int i) {
        return Step([i](Scenario& s) {
            s.window(i)->miniaturized = true;
            s.post(Window::didMiniaturizeNotification, i);
        });
    };
    const auto deminiaturize = [](int i) {
        return Step([i](Scenario& s) {
            s.window(i)->miniaturized = false;
            s.post(Window::didDeminiaturizeNotification, i);
        });
    };
    const Instant start(1h);
    // A window open at start makes the first state active, but it counts as tracked only after a
    // notification such as key. So miniaturize alone changes nothing, while key and then
    // miniaturize gives background. In the restored case the window is miniaturized at start, the
    // clock moves 5 s, and the window becomes key again. That publishes active a second time, with
    // background as the previous state and start + 5s as the focus time.
    const std::vector<Case> cases = {
        {"no windows: background", {}, {}, {background}, unknown, std::nullopt},
        {"a visible window: active", {0}, {}, {active}, unknown, start},
        {"a status window is ignored at start", {25}, {}, {background}, unknown, std::nullopt},
        {"a status window that becomes key changes nothing",
         {25},
         {later, key(0)},
         {background},
         unknown,
         std::nullopt},
        {"miniaturising the only visible window: background",
         {0},
         {later, key(0), later, miniaturize(0)},
         {active, background},
         active,
         std::nullopt},
        {"restored and key again: active from that moment",
         {0},
         {key(0), miniaturize(0), later, deminiaturize(0), key(0)},
         {active, background, active},
         background,
         start + 5s},
        {"a second visible window keeps it active",
         {0, 0},
         {key(0), key(1), miniaturize(0)},
         {active},
         unknown,
         start},
        {"miniaturising before any window was tracked changes nothing",
         {0},
         {miniaturize(0)},
         {active},
         unknown,
         start},
        {"activation without a visibility change publishes nothing",
         {0},
         {later, [](Scenario& s) { s.postFromApplication(Application::willResignActiveNotification); },
          [](Scenario& s) { s.postFromApplication(Application::didBecomeActiveNotification); }},
         {active},
         unknown,
         start},
        {"a closing window leaves the tracked set",
         {0},
         {key(0),
          [](Scenario& s) {
              // The window stays in the application's list, so the change to background must come
              // from the notification and the cleared flag.
              s.window(0)->visible = false;
              s.post(Window::willCloseNotification, 0);
          }},
         {active, background},
         active,
         std::nullopt},
        {"a window hidden at its notification is not tracked until the next one",
         {0},
         {key(0),
          [](Scenario& s) {
              s.window(0)->visible = false;
              s.post(Window::didChangeOcclusionStateNotification, 0);
              // Visible again, but nothing is posted for it. The deminiaturize notification that
              // follows does not bring back active: the expected states end in background, whereas
              // the restored case above also posts key.
              s.window(0)->visible = true;
          },
          deminiaturize(0)},
         {active, background},
         active,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        Scenario s;
        for (int level : c.windowLevels) {
            auto window = std::make_shared<FakeWindow>();
            window->windowLevel = level;
            // The same window goes into both lists, so a flag set by a step is what the observer
            // reads through the application.
            s.windows.push_back(window);
            s.application->openWindows.push_back(window);
        }
        // Made only after the windows are in place, because the first state depends on those
        // already open.
        auto observer = DefaultApplicationStateObserver::make(s.center, s.application, s.clock);
        // Declared before the subscription, whose callback writes to it by reference, so it is
        // destroyed after it.
        std::vector<ApplicationState> published;
        auto subscription =
            observer->statePublisher().sink([&](ApplicationState state) { published.push_back(state); });
        // Read before the steps run, for the comparison at the end. It must already be set,
        // because the first state counts as a change.
        auto firstChange = observer->lastStateChange();
        ASSERT_TRUE(firstChange);
        for (const auto& step : c.steps)
            step(s);
        // The subscriber got the current state first, then every change.
        EXPECT_EQ(published, c.published);
        EXPECT_EQ(observer->state(), c.published.back());
        EXPECT_EQ(observer->previousState(), c.previous);
        EXPECT_EQ(observer->lastFocusEnterInstant(), c.focus);
        // A single published state means that nothing changed after the start, so the time of the
        // last change must stay put even if a step moved the clock.
        if (c.published.size() == 1) {
            EXPECT_EQ(observer->lastStateChange(), firstChange);
        }
    }
}

TEST(ApplicationStateObserverTest, AReleasedObserverStopsObserving) {
    platform::NotificationCenter center;
    auto application = std::make_shared<FakeApplication>();
    auto window = std::make_shared<FakeWindow>();
    application->openWindows.push_back(window);
    auto observer = DefaultApplicationStateObserver::make(center, application);
    std::vector<ApplicationState> published;
    auto subscription =
        observer->statePublisher().sink([&](ApplicationState state) { published.push_back(state); });
    // Shows that neither the notification center nor the live subscription keeps the observer
    // alive once its owner lets go.
    std::weak_ptr<DefaultApplicationStateObserver> weak = observer;
    observer.reset();
    EXPECT_TRUE(weak.expired());
    // Hiding the window and posting would give background if anything were still listening, so the
    // count stays at the one state received on subscribing.
    window->visible = false;
    center.post(Window::didBecomeKeyNotification, window);
    EXPECT_EQ(published.size(), 1u);
}

TEST(ApplicationStateObserverTest, TheHeadlessApplicationIsInTheBackground) {
    // No application or clock is passed, so the defaults are used. With no visible window there is
    // no focus time either.
    auto observer = DefaultApplicationStateObserver::make(platform::NotificationCenter::defaultCenter());
    EXPECT_EQ(observer->state(), ApplicationState::background());
    EXPECT_EQ(observer->lastFocusEnterInstant(), std::nullopt);
}

TEST(ApplicationStateObserverTest, TheContainerEntryIsOneObserverMadeOnTheMainQueue) {
    auto wrapper = Container::applicationStateObserver()();
    EXPECT_EQ(Container::applicationStateObserver()(), wrapper);
    std::shared_ptr<ApplicationStateObserver> first, second;
    // The observer is fetched inside a main queue block, which runUntil below runs from this
    // thread. second is assigned last, so waiting for it covers both assignments.
    platform::MainQueue::shared().dispatch([&] {
        first = wrapper->value();
        second = wrapper->value();
    });
    platform::MainQueue::shared().runUntil([&] { return second != nullptr; });
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->state(), ApplicationState::background());
}

TEST(DeviceStateModelTest, CasesAndPayloadsDecideEquality) {
    using Interface = NetworkState::InterfaceType;
    EXPECT_NE(ApplicationState::inactive(true), ApplicationState::inactive(false));
    // The interfaces are compared as an ordered list: the same two in another order make a
    // different state.
    EXPECT_NE(NetworkState::available({Interface::wifi, Interface::cellular}),
              NetworkState::available({Interface::cellular, Interface::wifi}));
    EXPECT_NE(NetworkState::available({}), NetworkState::maybeAvailable({}));
    EXPECT_TRUE(NetworkState::available({}).availableInterfaces().empty());
    EXPECT_EQ(NetworkState::maybeAvailable({Interface::loopback}).availableInterfaces(),
              std::vector<Interface>{Interface::loopback});
    // This state carries a reason and no interfaces, yet the accessor still answers with an empty
    // list.
    EXPECT_TRUE(NetworkState::unavailable(NetworkState::UnavailableReason::vpnInactive)
                    .availableInterfaces()
                    .empty());

    DisabledIdleTimerService idle;
    auto first = idle.disableIdleTimer("upload");
    auto second = idle.disableIdleTimer("upload");
    // The same reason given twice yields two separate handles, so one request is not mistaken for
    // the other.
    EXPECT_NE(first, second);
    EXPECT_EQ(second->reasonName(), "upload");
}

} // namespace
} // namespace vtr
