#pragma once

#include "Platform/Combine/AnyPublisher.h"
#include "Platform/UI/Windows/Screen.h"
#include "Platform/UI/Windows/Window.h"

#include <memory>

namespace vtr {

/// The window's screen after each of its screen-change notifications: one value per notification
/// (possibly the same screen again), none once the window is gone (it is held weakly). No initial
/// value. Delivered on the posting thread.
platform::combine::AnyPublisher<std::shared_ptr<platform::ui::Screen>, platform::combine::Never>
didChangeScreenPublisher(const std::shared_ptr<platform::ui::Window>& window);

/// The window's key state at each change: true on becoming key, false on resigning, repeats
/// removed. No initial value: a subscriber learns the state at the first change after it subscribed.
platform::combine::AnyPublisher<bool, platform::combine::Never>
isKeyPublisher(const std::shared_ptr<platform::ui::Window>& window);

/// The first of the application's windows, in its order, that is key; none without one (also while
/// the application is inactive or when there is no application).
std::shared_ptr<platform::ui::Window> firstKey();

} // namespace vtr
