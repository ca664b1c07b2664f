/*
 * Derives streams of window state from the notifications of a single window, and finds the key
 * window by scanning the application's list. Both publishers start from `windowNotifications` and
 * map each notification to a value; the window passed in must not be null, since it is
 * dereferenced while the publisher is built.
 */
#include "AppKitToolbelt/WindowPublishers.h"

#include "Platform/Combine/Merge.h"
#include "Platform/Combine/NotificationCenterPublisher.h"
#include "Platform/Combine/Operators.h"
#include "Platform/UI/Application/Application.h"

namespace vtr {

using platform::Notification;
using platform::NotificationCenter;
using platform::combine::AnyPublisher;
using platform::combine::Never;
using platform::ui::Window;

namespace {
platform::combine::NotificationCenterPublisher windowNotifications(const char* name, const Window& window) {
    // Passing the window as the notification's object keeps out notifications posted for other
    // windows.
    return platform::combine::publisher(NotificationCenter::defaultCenter(), name, &window);
}
} // namespace

AnyPublisher<std::shared_ptr<platform::ui::Screen>, Never>
didChangeScreenPublisher(const std::shared_ptr<Window>& window) {
    // A strong capture would keep the window alive for as long as the publisher or a subscription
    // exists.
    std::weak_ptr<Window> weak = window;
    return windowNotifications(Window::didChangeScreenNotification, *window)
        .map([weak](const Notification&) -> std::shared_ptr<platform::ui::Screen> {
            auto alive = weak.lock();
            return alive ? alive->screen() : nullptr;
        })
        .eraseToAnyPublisher();
}

AnyPublisher<bool, Never> isKeyPublisher(const std::shared_ptr<Window>& window) {
    auto becameKey =
        windowNotifications(Window::didBecomeKeyNotification, *window).map([](const Notification&) {
            return true;
        });
    auto resignedKey =
        windowNotifications(Window::didResignKeyNotification, *window).map([](const Notification&) {
            return false;
        });
    // Duplicates are removed after merging, since each source alone repeats one constant: true,
    // true, false, true comes out as true, false, true.
    return becameKey.merge(resignedKey).removeDuplicates().eraseToAnyPublisher();
}

std::shared_ptr<Window> firstKey() {
    auto application = platform::ui::Application::shared();
    if (!application) {
        return nullptr;
    }
    for (const auto& window : application->windows()) {
        if (window->isKeyWindow()) {
            return window;
        }
    }
    return nullptr;
}

} // namespace vtr
