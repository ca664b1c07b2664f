#pragma once

#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/ServiceManagement/AppService.h"

#include <memory>

namespace vtr {

/// Shows and changes whether the application starts at login, through its login-item service.
/// An actor: `toggleStatus` runs on `queue()`, so toggles run one after another.
class LaunchAtLogin {
public:
    explicit LaunchAtLogin(std::shared_ptr<platform::servicemanagement::AppService> app);

    const std::shared_ptr<platform::servicemanagement::AppService>& app() const { return app_; }
    platform::SerialQueue& queue() { return queue_; }

    /// True exactly when the service's status is enabled.
    bool isEnabled() const;

    /// Registers (an enabled item is first unregistered, ignoring a failure there, and registered
    /// again) or unregisters the service. A failure of the final step is logged on the settings log
    /// as "LaunchAtLogin Toggle to enabled failed" or "... disabled failed", with the error, and
    /// thrown unchanged. Run it on `queue()`.
    platform::Awaitable<void> toggleStatus(bool enabled);

private:
    std::shared_ptr<platform::servicemanagement::AppService> app_;
    platform::SerialQueue queue_{"LaunchAtLogin"};
};

} // namespace vtr
