#pragma once

#include "ViewToolbelt/Input/KeyboardKey.h"

#include "Platform/UI/Application/Application.h"
#include "Platform/UI/Declarative/Declarative.h"
#include "Platform/UI/Events/Event.h"

#include <functional>
#include <memory>

namespace vtr {

/// Watches the application's own events of `eventMask` while the view is shown: appearing installs
/// a local monitor (replacing the one before, so there is at most one), disappearing removes it,
/// and so does dismantling the view, on a later turn of the main queue. `action` sees each event
/// before it is dispatched and consumes it by returning true.
struct EventMonitorViewModifier {
    /// Holds an installed monitor's token; releasing the holder removes the monitor, and that is the
    /// only way a monitor goes.
    class GarbageCollectedEventMonitor {
    public:
        explicit GarbageCollectedEventMonitor(platform::ui::Application::EventMonitor monitor)
            : monitor(std::move(monitor)) {}
        ~GarbageCollectedEventMonitor();
        GarbageCollectedEventMonitor(const GarbageCollectedEventMonitor&) = delete;
        GarbageCollectedEventMonitor& operator=(const GarbageCollectedEventMonitor&) = delete;

        const platform::ui::Application::EventMonitor monitor;
    };
    using MonitorHolder = std::shared_ptr<GarbageCollectedEventMonitor>;

    platform::ui::Event::Mask eventMask = 0;
    std::function<bool(const platform::ui::Event&)> action;

    platform::ui::declarative::AnyView body(const platform::ui::declarative::AnyView& content) const;

    /// The appearance step: installs a monitor and stores it in `monitor`, releasing the one before.
    void installMonitor(const platform::ui::declarative::Binding<MonitorHolder>& monitor) const;
};

/// Lets `action` see, and consume by returning true, the application's events of `mask` while the
/// view is shown.
platform::ui::declarative::AnyView onLocalEvent(const platform::ui::declarative::AnyView& view,
                                                platform::ui::Event::Mask mask,
                                                std::function<bool(const platform::ui::Event&)> action);

/// Runs `action` for key-downs of `key` while the view is shown; consumes them when it returns true.
platform::ui::declarative::AnyView onKeyDown(const platform::ui::declarative::AnyView& view, KeyboardKey key,
                                             std::function<bool()> action);

} // namespace vtr
