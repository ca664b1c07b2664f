#pragma once

#include "FoundationToolbelt/CurrentDateProvider.h"

#include "Platform/Container/Container.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Locked.h"
#include "Platform/Foundation/NotificationCenter.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vtr {

/// The identifier of the current foreground interval, which groups diagnostics of one stretch of
/// use.
class ForegroundIntervalID {
public:
    virtual ~ForegroundIntervalID() = default;
    virtual std::string currentValue() const = 0;
    /// The same text, shared: what a caller that keeps it for later (a record waiting to be
    /// written) takes without a copy.
    virtual std::shared_ptr<const std::string> sharedCurrentValue() const {
        return std::make_shared<const std::string>(currentValue());
    }
};

/// A new identifier whenever the application becomes active after at least
/// `minIntervalBetweenResets` seconds of not being active; otherwise the one it had. Listens for
/// the application's activation notifications from any sender, which are posted on the main
/// thread; `currentValue` may be read from any thread.
class DefaultForegroundIntervalID final : public ForegroundIntervalID {
public:
    static constexpr double minIntervalBetweenResets = 600;

    explicit DefaultForegroundIntervalID(
        platform::NotificationCenter& notificationCenter = platform::NotificationCenter::defaultCenter(),
        std::shared_ptr<const CurrentDateProvider> currentDateProvider =
            std::make_shared<DefaultCurrentDateProvider>());

    std::string currentValue() const override;
    std::shared_ptr<const std::string> sharedCurrentValue() const override;

private:
    void resignedActive();
    void becameActive();

    std::shared_ptr<const CurrentDateProvider> currentDateProvider_;
    platform::Locked<std::shared_ptr<const std::string>> currentValue_;
    /// When the application last stopped being active; touched on the main thread only.
    std::optional<platform::Date> lastResignActive_;
    // Destroyed first: no notification reaches a half-destroyed object.
    std::vector<platform::NotificationCenter::ObserverToken> tokens_;
};

/// Something that provides the app-session identifier. Nothing in this program conforms: the
/// identifier is the container's "appSessionID".
class AppSessionIDProviding {
public:
    virtual ~AppSessionIDProviding() = default;
    virtual std::string appSessionID() const = 0;
};

/// Something that provides the foreground-interval identifier. Nothing in this program conforms:
/// the identifier is the container's "foregroundIntervalID".
class ForegroundIntervalIDProviding {
public:
    virtual ~ForegroundIntervalIDProviding() = default;
    virtual std::shared_ptr<ForegroundIntervalID> foregroundIntervalID() const = 0;
};

/// A new random UUID as lower-case text with hyphens (36 characters).
std::string lowercaseUUIDString();

namespace Container {
/// The app-session identifier: "appSessionID", made on first resolution and kept for the process.
const platform::Factory<std::string>& appSessionID();
/// The foreground-interval identifier: "foregroundIntervalID", a `DefaultForegroundIntervalID`
/// kept for the process.
const platform::Factory<ForegroundIntervalID>& foregroundIntervalID();
} // namespace Container

} // namespace vtr
