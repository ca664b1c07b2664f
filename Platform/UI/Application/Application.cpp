/*
 * Keeps the application's window order, key and main window, activity, appearance and cursor, and
 * routes events. Windows report ordering, closing and key changes here; the application updates
 * its own record first and then calls the window back, so a callback that asks the application
 * sees the new state. Events run through the monitors, each of which may change or swallow them,
 * before a window gets them. `make` has to come first, as it binds the main thread that many of
 * the other methods check for.
 */
#include "Platform/UI/Application/Application.h"

#include "Platform/AppKit/Application.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Application/MainThread.h"
#include "Platform/UI/Events/Cursor.h"
#include "Platform/UI/Views/View.h"
#include "Platform/UI/Windows/Screen.h"
#include "Platform/UI/Windows/Window.h"

#include <algorithm>

namespace platform::ui {

namespace {
// The live application; main thread only.
std::weak_ptr<Application>& current() {
    static std::weak_ptr<Application> application;
    return application;
}
} // namespace

std::shared_ptr<Application> Application::make(Clock& clock, MainQueue& queue) {
    bindMainThread();
    auto application = std::make_shared<Application>(clock, queue);
    // Held weakly, so `shared()` gives null once the last owner lets go; a later `make` replaces
    // the entry.
    current() = application;
    return application;
}

std::shared_ptr<Application> Application::shared() {
    preconditionMainThread();
    return current().lock();
}

Application::Application(Clock& clock, MainQueue& queue) : clock_(clock), queue_(queue) {}

Application::~Application() = default;

Task<void> Application::after(Clock::Duration delay, std::function<void()> block) {
    preconditionMainThread();
    // The task captures the clock's address and not the application, so a pending delay doesn't
    // keep the application alive. The clock must outlive the task.
    Clock* clock = &clock_;
    return Task<void>::spawn(queue_, [clock, delay, block = std::move(block)]() -> Awaitable<void> {
        co_await sleep(delay, *clock);
        block();
    });
}

// MARK: Windows

std::vector<std::shared_ptr<Window>> Application::windows() const {
    return windows_;
}

std::vector<std::shared_ptr<Window>> Application::orderedWindows() const {
    std::vector<std::shared_ptr<Window>> result;
    std::copy_if(windows_.begin(), windows_.end(), std::back_inserter(result),
                 [](const auto& w) { return w->isVisible(); });
    return result;
}

void Application::windowOrderedFront(const std::shared_ptr<Window>& window) {
    std::erase(windows_, window);
    windows_.insert(windows_.begin(), window);
}

void Application::windowOrderedOut(const std::shared_ptr<Window>& window) {
    // Only a window already in the list moves to its end; one that was closed is not taken back
    // in.
    if (std::erase(windows_, window) > 0) {
        windows_.push_back(window);
    }
    if (keyWindow_.lock() == window) {
        // Cleared before `resignKey`, so the window is no longer reported as key during its own
        // callback. No other window is made key in its place.
        keyWindow_.reset();
        window->resignKey();
    }
    if (inactiveKeyWindow_.lock() == window) {
        inactiveKeyWindow_.reset();
    }
    if (mainWindow_.lock() == window) {
        mainWindow_.reset();
        window->resignMain();
    }
}

void Application::windowClosed(const std::shared_ptr<Window>& window) {
    std::erase(windows_, window);
}

void Application::makeKey(const std::shared_ptr<Window>& window) {
    if (!isActive_) {
        // Takes effect on activation: an inactive application has no key window.
        inactiveKeyWindow_ = window;
        return;
    }
    auto old = keyWindow_.lock();
    if (old == window) {
        return;
    }
    // Recorded before either callback: while the old window resigns, `keyWindow()` already gives
    // the new one. The old one resigns before the new one becomes key.
    keyWindow_ = window;
    if (old) {
        old->resignKey();
    }
    window->becomeKey();
}

void Application::makeMain(const std::shared_ptr<Window>& window) {
    auto old = mainWindow_.lock();
    if (old == window) {
        return;
    }
    mainWindow_ = window;
    if (old) {
        old->resignMain();
    }
    window->becomeMain();
}

// MARK: Activity

void Application::activate() {
    preconditionMainThread();
    if (isActive_) {
        return;
    }
    isActive_ = true;
    // Observers run with `isActive()` already true but before the remembered window is key again.
    NotificationCenter::defaultCenter().post(appkit::Application::didBecomeActiveNotification);
    // Taking the window out empties the slot, and a window destroyed meanwhile locks to null and
    // is skipped. `isActive_` must be true by now, or `makeKey` would only store the window again.
    if (auto window = std::exchange(inactiveKeyWindow_, {}).lock()) {
        makeKey(window);
    }
}

void Application::deactivate() {
    preconditionMainThread();
    if (!isActive_) {
        return;
    }
    // Posted while the application is still active and its key window still in place, so observers
    // can read both.
    NotificationCenter::defaultCenter().post(appkit::Application::willResignActiveNotification);
    isActive_ = false;
    // Must be saved before the exchange below empties `keyWindow_`. The main window stays as it is
    // through deactivation.
    inactiveKeyWindow_ = keyWindow_;
    if (auto key = std::exchange(keyWindow_, {}).lock()) {
        key->resignKey();
    }
}

// MARK: Appearance

void Application::setSystemAppearance(Appearance appearance) {
    preconditionMainThread();
    systemAppearance_ = std::move(appearance);
    appearanceChanged();
}

void Application::setAppearance(std::optional<Appearance> appearance) {
    preconditionMainThread();
    appearance_ = std::move(appearance);
    appearanceChanged();
}

void Application::appearanceChanged() {
    // Loops over a copy, so a view that opens, closes or reorders windows in response doesn't
    // invalidate the iteration.
    for (auto windows = windows_; const auto& window : windows) {
        if (auto content = window->contentView()) {
            content->effectiveAppearanceMayHaveChanged();
        }
    }
}

void Application::setPreferredScrollerStyle(ScrollView::ScrollerStyle style) {
    preconditionMainThread();
    if (scrollerStyle_ == style) {
        return;
    }
    scrollerStyle_ = style;
    NotificationCenter::defaultCenter().post(preferredScrollerStyleDidChangeNotification);
}

// MARK: Events

Application::EventMonitor Application::addLocalMonitorForEvents(Event::Mask mask,
                                                                EventMonitorHandler handler) {
    preconditionMainThread();
    auto monitor = std::make_shared<Monitor>(Monitor{mask, std::move(handler)});
    monitors_.push_back(monitor);
    return monitor;
}

void Application::removeMonitor(const EventMonitor& monitor) {
    preconditionMainThread();
    for (const auto& m : monitors_) {
        if (m.get() == monitor.get()) {
            // `sendEvent` may be looping over its own copy of the list, which erasing here doesn't
            // touch; the flag sits in the shared monitor, so that loop sees it.
            m->removed = true;
        }
    }
    std::erase_if(monitors_, [&](const auto& m) { return m.get() == monitor.get(); });
}

void Application::sendEvent(Event event) {
    preconditionMainThread();
    // Kept for nested sends: when a handler or window sends another event, the outer one is
    // current again once the inner one is done.
    auto previous = std::exchange(currentEvent_, event);
    // A copy: monitors may add or remove monitors, themselves included, while they run; the copy
    // keeps each running handler alive and `removed` skips those taken out meanwhile.
    for (auto monitors = monitors_; const auto& monitor : monitors) {
        if (monitor->removed || (monitor->mask & event.typeMask()) == 0) {
            continue;
        }
        auto next = monitor->handler(event);
        if (!next) {
            currentEvent_ = std::move(previous);
            return;
        }
        // The next monitor gets this result, and its mask is tested against the new type: a key
        // event turned into a mouse event goes on only to monitors for that mouse type.
        event = std::move(*next);
        currentEvent_ = event;
    }
    // Read after the monitors, so a replaced event goes to the window it names itself.
    auto window = event.window();
    if (!window) {
        window = keyWindow();
    }
    if (window) {
        window->sendEvent(event);
    }
    currentEvent_ = std::move(previous);
}

// MARK: Cursor

std::shared_ptr<Cursor> Application::currentCursor() const {
    return cursor_ ? cursor_ : Cursor::arrow();
}

void Application::pushCursor(std::shared_ptr<Cursor> cursor) {
    // Saves the cursor in effect, which is the arrow when none was set. With A set, pushing B and
    // then setting C still pops back to A.
    cursorStack_.push_back(currentCursor());
    cursor_ = std::move(cursor);
}

void Application::popCursor() {
    // A pop without a matching push leaves the cursor unchanged.
    if (!cursorStack_.empty()) {
        cursor_ = std::move(cursorStack_.back());
        cursorStack_.pop_back();
    }
}

} // namespace platform::ui
