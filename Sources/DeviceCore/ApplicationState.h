#pragma once

#include "Platform/Combine/Combine.h"
#include "Platform/Foundation/ContinuousClock.h"
#include "Platform/Foundation/Date.h"

#include <optional>
#include <variant>

namespace vtr {

/// The state of the application. Equal when the cases are, and for `inactive` the flags.
class ApplicationState {
public:
    struct Inactive {
        /// On its way to becoming active.
        bool isBecomingActive = false;
        friend bool operator==(const Inactive&, const Inactive&) = default;
    };
    struct Active {
        friend bool operator==(const Active&, const Active&) = default;
    };
    struct Background {
        friend bool operator==(const Background&, const Background&) = default;
    };
    struct Unknown {
        friend bool operator==(const Unknown&, const Unknown&) = default;
    };
    using Case = std::variant<Inactive, Active, Background, Unknown>;

    static ApplicationState inactive(bool isBecomingActive) {
        return ApplicationState(Inactive{isBecomingActive});
    }
    static ApplicationState active() { return ApplicationState(Active{}); }
    static ApplicationState background() { return ApplicationState(Background{}); }
    static ApplicationState unknown() { return ApplicationState(Unknown{}); }

    const Case& value() const { return value_; }
    bool isActive() const { return std::holds_alternative<Active>(value_); }

    friend bool operator==(const ApplicationState&, const ApplicationState&) = default;

private:
    explicit ApplicationState(Case value) : value_(value) {}
    Case value_;
};

/// Observes the application's state; read on the main queue.
class ApplicationStateObserver {
public:
    using StatePublisher = platform::combine::AnyPublisher<ApplicationState, platform::combine::Never>;

    virtual ~ApplicationStateObserver() = default;
    virtual ApplicationState state() const = 0;
    /// The state before the last change; `unknown` before the first.
    virtual ApplicationState previousState() const = 0;
    /// When the application last became active; absent while it is not active.
    virtual std::optional<platform::ContinuousClock::time_point> lastFocusEnterInstant() const = 0;
    /// Wall-clock time of the last change.
    virtual std::optional<platform::Date> lastStateChange() const = 0;
    /// The current state on subscription, then every new state.
    virtual StatePublisher statePublisher() const = 0;
};

} // namespace vtr
