#pragma once

#include "Platform/Concurrency/Executor.h"
#include "Platform/UI/Alerts/Alert.h"
#include "Platform/UI/Windows/Window.h"

#include <functional>
#include <memory>
#include <string>

namespace vtr::Alert {

/// A button of an alert: its title, what it does, and any further set-up of the made button.
struct Action {
    std::string title;
    std::function<void()> handler;
    std::function<void(platform::ui::Alert::Button&)> configure;
};

/// Presents `alert` as a sheet on `window` and resumes when the sheet ends; without a window, runs
/// it application-modally. Returns the response of the chosen button. On the main queue.
platform::Awaitable<platform::ui::Alert::ModalResponse>
presentFromWindowFallingBackToModal(std::shared_ptr<platform::ui::Alert> alert,
                                    std::shared_ptr<platform::ui::Window> window);

} // namespace vtr::Alert
