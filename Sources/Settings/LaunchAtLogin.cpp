/*
 * Reads and changes the login-item registration through a shared service object, asking for its
 * status each time instead of caching it.
 */
#include "Settings/LaunchAtLogin.h"

#include "Settings/SettingsLog.h"

#include "Platform/Concurrency/Task.h"

namespace vtr {

using Status = platform::servicemanagement::AppService::Status;

LaunchAtLogin::LaunchAtLogin(std::shared_ptr<platform::servicemanagement::AppService> app)
    : app_(std::move(app)) {}

bool LaunchAtLogin::isEnabled() const {
    return app_->status() == Status::enabled;
}

platform::Awaitable<void> LaunchAtLogin::toggleStatus(bool enabled) {
    // The status check and the calls after it must not interleave with another toggle, which
    // running on the serial queue ensures.
    queue_.preconditionIsCurrent();
    try {
        if (enabled) {
            if (app_->status() == Status::enabled) {
                try {
                    app_->unregisterService();
                } catch (...) {
                    // Registering again below is what counts.
                }
            }
            app_->registerService();
        } else {
            app_->unregisterService();
        }
    } catch (...) {
        settingsLog().error(std::string("LaunchAtLogin Toggle to ") + (enabled ? "enabled" : "disabled") +
                                " failed",
                            {.error = LoggedError(std::current_exception())});
        throw;
    }
    // With no `co_await` in the body, this statement is what makes the function a coroutine.
    co_return;
}

} // namespace vtr
