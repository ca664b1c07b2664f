/*
 * Turns window notifications into an application state of background or active. Subscribing seeds
 * two subjects, windows-hidden and activation, from the application, then registers the
 * notification handlers and joins the subjects into one derived stream. Window events update the
 * tracked list or just re-evaluate it, and a changed answer flows through the stream to the step
 * that records the previous state, focus instant and change time. The end of the file supplies the
 * shared headless application and the container's factory.
 */
#include "DeviceUI/DefaultApplicationStateObserver.h"

#include "CombineToolbelt/WithPrevious.h"

#include "Platform/AppKit/Application.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace vtr {
namespace {

using platform::appkit::Window;

/// The headless process's application object: no windows, never active.
class HeadlessApplication final : public ApplicationStateProtocol {
public:
    ApplicationState applicationState() const override { return ApplicationState::inactive(false); }
    std::vector<std::shared_ptr<Window>> windows() const override { return {}; }
};

} // namespace

// The static keeps the object alive for observers, which hold the application only weakly.
std::shared_ptr<ApplicationStateProtocol> ApplicationStateProtocol::shared() {
    static const auto application = std::make_shared<HeadlessApplication>();
    return application;
}

// Only stores its inputs and fills in defaults for null ones; a caller that bypasses the factory
// method gets an observer that is not yet listening.
DefaultApplicationStateObserver::DefaultApplicationStateObserver(
    platform::NotificationCenter& notificationCenter, std::shared_ptr<ApplicationStateProtocol> application,
    std::shared_ptr<const CurrentInstantProvider> currentInstantProvider)
    : application_(application ? application : ApplicationStateProtocol::shared()),
      currentInstantProvider_(currentInstantProvider ? std::move(currentInstantProvider)
                                                     : std::make_shared<DefaultCurrentInstantProvider>()),
      notificationCenter_(notificationCenter) {}

std::shared_ptr<DefaultApplicationStateObserver>
DefaultApplicationStateObserver::make(platform::NotificationCenter& notificationCenter,
                                      std::shared_ptr<ApplicationStateProtocol> application,
                                      std::shared_ptr<const CurrentInstantProvider> currentInstantProvider) {
    auto observer = std::make_shared<DefaultApplicationStateObserver>(
        notificationCenter, std::move(application), std::move(currentInstantProvider));
    // Must follow construction: the stream's handler captures a weak pointer to the observer,
    // which is empty until a shared pointer owns it.
    observer->subscribe();
    return observer;
}

bool DefaultApplicationStateObserver::isVisible(const Window& window) {
    // All three must hold: a window that is ordered in but fully covered, or miniaturized, does
    // not count as visible.
    return (window.occlusionState() & Window::occlusionStateVisible) != 0 && window.isVisible() &&
           !window.isMiniaturized();
}

DefaultApplicationStateObserver::WindowPointer
DefaultApplicationStateObserver::countedWindow(const platform::Notification& notification) {
    // The cast gives null for a notification without an object or with one that is not a window,
    // so callers need only one check.
    auto window = std::dynamic_pointer_cast<Window>(notification.object);
    if (!window || window->level() == Window::statusWindowLevel)
        return nullptr;
    return window;
}

void DefaultApplicationStateObserver::track(const platform::Notification& notification) {
    auto window = countedWindow(notification);
    if (!window)
        return;
    // Drops dead entries and this window's own entry, so a window that becomes key twice is still
    // listed once.
    std::erase_if(trackedWindows_, [&](const auto& tracked) {
        auto alive = tracked.lock();
        return !alive || alive == window;
    });
    // Tests the window's own flag, not the stricter helper, so a covered window stays listed and
    // can count again when it is uncovered.
    if (window->isVisible())
        trackedWindows_.push_back(window);
    hasTracked_ = true;
    trigger();
}

void DefaultApplicationStateObserver::trigger() {
    // Before any tracking the list is empty and would read as hidden, overriding the answer seeded
    // from the application's real windows.
    if (!hasTracked_)
        return;
    bool hidden = std::none_of(trackedWindows_.begin(), trackedWindows_.end(), [](const auto& tracked) {
        auto window = tracked.lock();
        return window && isVisible(*window);
    });
    if (hidden != windowsHidden_.value())
        windowsHidden_.send(hidden);
}

void DefaultApplicationStateObserver::subscribe() {
    // Something else must still own the application here; the local pointer then keeps it alive
    // until the handlers are registered.
    auto application = application_.lock();
    auto windows = application->windows();
    // Seeded before the stream is joined below, so the first derived state reflects the real
    // windows. With no windows the test is true, which gives background.
    windowsHidden_.send(std::none_of(windows.begin(), windows.end(), [](const auto& window) {
        return window->level() != Window::statusWindowLevel && isVisible(*window);
    }));
    activation_.send(application->applicationState());

    using platform::appkit::Application;
    auto& center = notificationCenter_;
    for (const char* name : {Window::didBecomeKeyNotification, Window::willCloseNotification,
                             Window::didChangeOcclusionStateNotification})
        tokens_.push_back(center.addObserver(name, nullptr, [this](const auto& n) { track(n); }));
    for (const char* name : {Window::didMiniaturizeNotification, Window::didDeminiaturizeNotification})
        tokens_.push_back(center.addObserver(name, nullptr, [this](const auto& n) {
            // Re-evaluates the windows already listed without adding this one.
            if (countedWindow(n))
                trigger();
        }));
    tokens_.push_back(
        center.addObserver(Application::didBecomeActiveNotification, application.get(),
                           [this](const auto&) { activation_.send(ApplicationState::active()); }));
    tokens_.push_back(
        center.addObserver(Application::willResignActiveNotification, application.get(),
                           [this](const auto&) { activation_.send(ApplicationState::inactive(false)); }));

    // The first filter drops repeated pairs, the second repeated results. With windows visible, a
    // change from active to inactive makes a new pair but maps to active again, so it stops at the
    // second.
    auto derived =
        windowsHidden_.combineLatest(activation_)
            .removeDuplicates()
            .map([](const std::tuple<bool, ApplicationState>& pair) {
                return std::get<0>(pair) ? ApplicationState::background() : ApplicationState::active();
            })
            .removeDuplicates();
    subscription_ = withPrevious(derived).sink(
        [weak = weak_from_this()](const PreviousAndCurrent<ApplicationState>& pair) {
            if (auto self = weak.lock())
                self->apply(pair.previous, pair.current);
        });
}

// Background to active stamps the focus instant, and active to background clears it. The first
// value has no predecessor: it stamps only if active, and the previous state is recorded as
// unknown.
void DefaultApplicationStateObserver::apply(const std::optional<ApplicationState>& previous,
                                            const ApplicationState& current) {
    if (!previous) {
        if (current.isActive())
            lastFocusEnterInstant_ = currentInstantProvider_->now();
    } else if (previous->isActive() && !current.isActive()) {
        lastFocusEnterInstant_.reset();
    } else if (!previous->isActive() && current.isActive()) {
        lastFocusEnterInstant_ = currentInstantProvider_->now();
    }
    previousState_ = previous.value_or(ApplicationState::unknown());
    // Sent after the previous state and focus instant are set, so a subscriber reading those
    // during delivery finds them matching the new state.
    state_.send(current);
    lastStateChange_ = platform::Date();
}

namespace Container {

const platform::Factory<MainActorFactoryWrapper<std::shared_ptr<ApplicationStateObserver>>>&
applicationStateObserver() {
    using Wrapper = MainActorFactoryWrapper<std::shared_ptr<ApplicationStateObserver>>;
    static const platform::Factory<Wrapper> factory(
        "applicationStateObserver", platform::Scope::singleton, [] {
            // Resolving the factory builds just the wrapper; the inner closure builds the observer
            // later. Its explicit return type converts the concrete pointer to the interface the
            // wrapper holds.
            return std::make_shared<Wrapper>([]() -> std::shared_ptr<ApplicationStateObserver> {
                return DefaultApplicationStateObserver::make();
            });
        });
    return factory;
}

} // namespace Container
} // namespace vtr
