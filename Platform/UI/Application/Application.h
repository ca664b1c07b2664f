#pragma once

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/UI/Events/Event.h"
#include "Platform/UI/Graphics/Appearance.h"
#include "Platform/UI/Views/ScrollView.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform::ui {

class Cursor;
class Screen;
class Window;

/// The application: its windows, key and main window, screens, appearance, cursor and event
/// dispatch, and the main actor's time. Its thread is the main thread; its queue is the main queue
/// and its clock the one everything in the UI sleeps on (a `ManualClock` in tests).
///
/// Notifications go to the default notification center: activation under the names of
/// `platform::appkit::Application`, the scroller style under `preferredScrollerStyleDidChange`.
class Application : public std::enable_shared_from_this<Application> {
public:
    static constexpr const char* preferredScrollerStyleDidChangeNotification =
        "NSPreferredScrollerStyleDidChangeNotification";

    /// Makes the application and binds the calling thread as the main thread. It becomes `shared()`
    /// while it lives.
    static std::shared_ptr<Application> make(Clock& clock = Clock::continuous(),
                                             MainQueue& queue = MainQueue::shared());
    /// The live application, or null.
    static std::shared_ptr<Application> shared();

    Application(Clock& clock, MainQueue& queue);
    ~Application();

    Clock& clock() const { return clock_; }
    MainQueue& mainQueue() const { return queue_; }

    /// Runs `block` on the main queue after `delay` on the application's clock, unless the returned
    /// task is cancelled first.
    Task<void> after(Clock::Duration delay, std::function<void()> block);

    // MARK: Windows

    /// Every window of the application: those on screen front to back, then those ordered out.
    std::vector<std::shared_ptr<Window>> windows() const;
    /// The windows on screen, front to back.
    std::vector<std::shared_ptr<Window>> orderedWindows() const;
    std::shared_ptr<Window> keyWindow() const { return keyWindow_.lock(); }
    std::shared_ptr<Window> mainWindow() const { return mainWindow_.lock(); }

    // MARK: Activity

    bool isActive() const { return isActive_; }
    /// Becomes active and gives key back to the window that had it.
    void activate();
    /// Stops being active; no window is key meanwhile.
    void deactivate();

    // MARK: Screens

    const std::vector<std::shared_ptr<Screen>>& screens() const { return screens_; }
    /// The first screen is the main one.
    void setScreens(std::vector<std::shared_ptr<Screen>> screens) { screens_ = std::move(screens); }
    std::shared_ptr<Screen> mainScreen() const { return screens_.empty() ? nullptr : screens_.front(); }

    // MARK: Appearance

    /// The system's appearance (aqua unless set), what applies without an own appearance.
    const Appearance& systemAppearance() const { return systemAppearance_; }
    void setSystemAppearance(Appearance appearance);
    const std::optional<Appearance>& appearance() const { return appearance_; }
    void setAppearance(std::optional<Appearance> appearance);
    Appearance effectiveAppearance() const { return appearance_ ? *appearance_ : systemAppearance_; }

    ScrollView::ScrollerStyle preferredScrollerStyle() const { return scrollerStyle_; }
    /// Posts the scroller-style notification when the style changes.
    void setPreferredScrollerStyle(ScrollView::ScrollerStyle style);

    // MARK: Events

    /// Called with each event whose type is in the monitor's mask before it is dispatched; returns the
    /// event to go on with (changed or not), or none to swallow it.
    using EventMonitorHandler = std::function<std::optional<Event>(const Event&)>;
    /// Identifies an installed monitor for `removeMonitor`.
    using EventMonitor = std::shared_ptr<const void>;

    /// Installs a monitor, called after those installed before it.
    EventMonitor addLocalMonitorForEvents(Event::Mask mask, EventMonitorHandler handler);
    /// Removes a monitor; safe from inside any monitor, itself included. It is not called again.
    void removeMonitor(const EventMonitor& monitor);

    /// Delivers `event`: through the monitors in order, then to its window (the key window when the
    /// event names none).
    void sendEvent(Event event);
    /// The event being delivered, or none between events.
    const std::optional<Event>& currentEvent() const { return currentEvent_; }

    // MARK: Cursor

    std::shared_ptr<Cursor> currentCursor() const;
    void setCurrentCursor(std::shared_ptr<Cursor> cursor) {
        cursorsSet_.push_back(cursor);
        cursor_ = std::move(cursor);
    }
    /// Every cursor set, in order (for tests: the pointer's looks are not shown anywhere).
    const std::vector<std::shared_ptr<Cursor>>& cursorsSet() const { return cursorsSet_; }
    void pushCursor(std::shared_ptr<Cursor> cursor);
    void popCursor();

private:
    friend class Window;

    struct Monitor {
        Event::Mask mask;
        EventMonitorHandler handler;
        bool removed = false;
    };

    // Called by windows.
    void windowOrderedFront(const std::shared_ptr<Window>& window);
    void windowOrderedOut(const std::shared_ptr<Window>& window);
    void windowClosed(const std::shared_ptr<Window>& window);
    void makeKey(const std::shared_ptr<Window>& window);
    void makeMain(const std::shared_ptr<Window>& window);
    void appearanceChanged();

    Clock& clock_;
    MainQueue& queue_;
    // On-screen windows front to back, then ordered-out ones (ordering out moves a window to the
    // end). Strong: the application keeps its
    // windows until they close.
    std::vector<std::shared_ptr<Window>> windows_;
    std::weak_ptr<Window> keyWindow_;
    std::weak_ptr<Window> mainWindow_;
    // The key window while inactive, made key again on activation.
    std::weak_ptr<Window> inactiveKeyWindow_;
    bool isActive_ = true;
    std::vector<std::shared_ptr<Screen>> screens_;
    Appearance systemAppearance_{Appearance::aqua};
    std::optional<Appearance> appearance_;
    ScrollView::ScrollerStyle scrollerStyle_ = ScrollView::ScrollerStyle::overlay;
    std::vector<std::shared_ptr<Monitor>> monitors_;
    std::optional<Event> currentEvent_;
    std::shared_ptr<Cursor> cursor_;
    std::vector<std::shared_ptr<Cursor>> cursorStack_;
    std::vector<std::shared_ptr<Cursor>> cursorsSet_;
};

} // namespace platform::ui
