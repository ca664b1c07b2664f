/*
 * Ties a local event monitor to the time a view is shown. The monitor's token sits in a shared
 * holder kept in the view's state; storing a new holder or null there lets go of the old one,
 * whose destructor takes the monitor out of the application. onKeyDown is a filter over
 * onLocalEvent, which applies the modifier.
 */
#include "ViewToolbelt/Input/EventMonitor.h"

#include "ViewToolbelt/Input/OnDismantle.h"

#include <optional>

namespace vtr {

namespace ui = platform::ui;
namespace declarative = platform::ui::declarative;

EventMonitorViewModifier::GarbageCollectedEventMonitor::~GarbageCollectedEventMonitor() {
    if (!monitor) {
        return;
    }
    if (auto application = ui::Application::shared()) {
        application->removeMonitor(monitor);
    }
}

void EventMonitorViewModifier::installMonitor(const declarative::Binding<MonitorHolder>& monitor) const {
    auto application = ui::Application::shared();
    if (!application) {
        return;
    }
    // The monitor keeps the action it was installed with: a later value of the modifier takes
    // effect only through another installMonitor call. An empty action lets the event pass.
    auto token = application->addLocalMonitorForEvents(
        eventMask, [action = action](const ui::Event& event) -> std::optional<ui::Event> {
            if (action && action(event)) {
                return std::nullopt;
            }
            return event;
        });
    // The new monitor is registered before the old holder is replaced, so both can be installed
    // for a moment.
    monitor.set(std::make_shared<GarbageCollectedEventMonitor>(std::move(token)));
}

declarative::AnyView EventMonitorViewModifier::body(const declarative::AnyView& content) const {
    // The closures below run after this call has returned, so they hold a copy of the modifier,
    // not a pointer to it.
    const EventMonitorViewModifier self = *this;
    return declarative::ViewBody(
        "EventMonitorViewModifier", [self, content](declarative::ViewContext& context) {
            auto monitor = context.state<MonitorHolder>(nullptr).binding();
            return content.onAppear([self, monitor] { self.installMonitor(monitor); })
                .onDisappear([monitor] { monitor.set(nullptr); })
                .modifier(OnDismantleModifier{[monitor] {
                    // The binding holds the state weakly: a clearing that comes after the view's state
                    // has gone does nothing.
                    if (auto application = ui::Application::shared()) {
                        application->mainQueue().dispatch([monitor] { monitor.set(nullptr); });
                    }
                }});
        });
}

declarative::AnyView onLocalEvent(const declarative::AnyView& view, ui::Event::Mask mask,
                                  std::function<bool(const ui::Event&)> action) {
    return view.modifier(EventMonitorViewModifier{mask, std::move(action)});
}

declarative::AnyView onKeyDown(const declarative::AnyView& view, KeyboardKey key,
                               std::function<bool()> action) {
    return onLocalEvent(view, ui::Event::mask(ui::Event::Type::keyDown),
                        [key, action = std::move(action)](const ui::Event& event) {
                            // A code outside the key table gives none, which equals no key, so the
                            // action does not run for it.
                            return keyboardKey(event.keyCode) == key && action();
                        });
}

} // namespace vtr
