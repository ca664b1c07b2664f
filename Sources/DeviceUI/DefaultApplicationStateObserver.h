#pragma once

#include "CoreToolbelt/TaskHelpers.h"
#include "DeviceCore/ApplicationState.h"
#include "DeviceUI/ApplicationStateProtocol.h"
#include "Scopes/MainActorFactoryWrapper.h"

#include "Platform/AppKit/Window.h"
#include "Platform/Combine/Combine.h"
#include "Platform/Container/Container.h"
#include "Platform/Foundation/NotificationCenter.h"

#include <memory>
#include <optional>
#include <vector>

namespace vtr {

/// Derives the application's state from the visibility of its windows: `background` when none of
/// its windows (status windows aside) is visible, `active` otherwise; activation only pairs with
/// that and changes nothing by itself. Each change publishes the new state with the previous one,
/// the wall-clock time of the change and the instant the application last became active.
///
/// Made, read and updated on the main queue (the notifications it observes are posted there); it
/// has no lock. `make` applies the first derived state before it returns.
class DefaultApplicationStateObserver final
    : public ApplicationStateObserver,
      public std::enable_shared_from_this<DefaultApplicationStateObserver> {
public:
    /// Listens on `notificationCenter`; `application` (the shared application object when null) is
    /// not owned and must outlive the observer, as must the center and `currentInstantProvider`.
    static std::shared_ptr<DefaultApplicationStateObserver>
    make(platform::NotificationCenter& notificationCenter = platform::NotificationCenter::defaultCenter(),
         std::shared_ptr<ApplicationStateProtocol> application = nullptr,
         std::shared_ptr<const CurrentInstantProvider> currentInstantProvider = nullptr);

    ApplicationState state() const override { return state_.value(); }
    ApplicationState previousState() const override { return previousState_; }
    std::optional<platform::ContinuousClock::time_point> lastFocusEnterInstant() const override {
        return lastFocusEnterInstant_;
    }
    std::optional<platform::Date> lastStateChange() const override { return lastStateChange_; }
    StatePublisher statePublisher() const override { return state_.eraseToAnyPublisher(); }

    DefaultApplicationStateObserver(platform::NotificationCenter& notificationCenter,
                                    std::shared_ptr<ApplicationStateProtocol> application,
                                    std::shared_ptr<const CurrentInstantProvider> currentInstantProvider);

private:
    using WindowPointer = std::shared_ptr<platform::appkit::Window>;

    void subscribe();
    /// The window of a notification, when it is one that counts (not a status window).
    static WindowPointer countedWindow(const platform::Notification& notification);
    static bool isVisible(const platform::appkit::Window& window);
    void track(const platform::Notification& notification);
    void trigger();
    void apply(const std::optional<ApplicationState>& previous, const ApplicationState& current);

    platform::combine::CurrentValueSubject<ApplicationState> state_{ApplicationState::inactive(false)};
    ApplicationState previousState_ = ApplicationState::unknown();
    std::optional<platform::ContinuousClock::time_point> lastFocusEnterInstant_;
    std::optional<platform::Date> lastStateChange_;
    std::weak_ptr<ApplicationStateProtocol> application_;
    std::shared_ptr<const CurrentInstantProvider> currentInstantProvider_;
    platform::NotificationCenter& notificationCenter_;

    /// Inputs of the derivation: the windows-hidden signal (sent only when it changes) and the
    /// activation state.
    platform::combine::CurrentValueSubject<bool> windowsHidden_{true};
    platform::combine::CurrentValueSubject<ApplicationState> activation_{ApplicationState::inactive(false)};
    /// Windows seen visible by a tracking notification; not owned.
    std::vector<std::weak_ptr<platform::appkit::Window>> trackedWindows_;
    /// Set by the first tracking notification: triggers count only from then on.
    bool hasTracked_ = false;

    // Destroyed first, so that no notification or value reaches a half-destroyed observer.
    platform::combine::AnyCancellable subscription_;
    std::vector<platform::NotificationCenter::ObserverToken> tokens_;
};

namespace Container {
/// The process's application-state observer: "applicationStateObserver", singleton scope. The
/// wrapper makes the observer on the main queue at its first `value()`, with the default center
/// and the shared application; every later resolution and read yields the same observer.
const platform::Factory<MainActorFactoryWrapper<std::shared_ptr<ApplicationStateObserver>>>&
applicationStateObserver();
} // namespace Container

} // namespace vtr
