/*
 * Connects a declarative tree to a platform view and its window. Pointer events are converted from
 * window to view coordinates and handed to the gesture router, or passed on to the base view when
 * the tree does not take them. Separately, window notifications are turned into an environment
 * value that makes the tree update when the window's key or main state changes.
 */
#include "Platform/UI/Declarative/Hosting/HostingView.h"

#include "Platform/UI/Events/Event.h"
#include "Platform/UI/Windows/Window.h"

namespace platform::ui::declarative {

std::shared_ptr<HostingView> HostingView::make(AnyView rootView, Rect frame) {
    auto view = std::make_shared<HostingView>(std::move(rootView), frame);
    // Done here because the graph needs the shared pointer, which does not exist yet inside the
    // constructor.
    view->graph_.setHostView(view);
    return view;
}

HostingView::HostingView(AnyView rootView, Rect frame) : View(frame), graph_(std::move(rootView)) {
    graph_.setSize(frame.size);
    // Saved before any control state is set, as the starting point for every later change.
    baseEnvironment_ = graph_.environment();
}

Size HostingView::fittingSize() {
    // Skipped when called during an update, which must not be started again from within itself.
    if (!graph_.isUpdating()) {
        graph_.update();
    }
    return graph_.root().sizeThatFits(ProposedViewSize::unspecified());
}

void HostingView::viewDidMoveToWindow() {
    View::viewDidMoveToWindow();
    // Drops the observers of the previous window before any are added for the new one.
    windowObservers_.clear();
    if (auto window = this->window()) {
        // The view owns these observers, so a strong reference in them would keep it alive.
        std::weak_ptr<HostingView> weakSelf = std::static_pointer_cast<HostingView>(shared_from_this());
        for (const char* name : {Window::didBecomeKeyNotification, Window::didResignKeyNotification,
                                 Window::didBecomeMainNotification, Window::didResignMainNotification}) {
            windowObservers_.push_back(NotificationCenter::defaultCenter().addObserver(
                name, window.get(), [weakSelf](const Notification&) {
                    if (auto me = weakSelf.lock()) {
                        me->updateControlActiveState();
                    }
                }));
        }
    }
    // Also needed without a window, where the state becomes inactive.
    updateControlActiveState();
}

void HostingView::updateControlActiveState() {
    auto window = this->window();
    // Key wins over main: a window that is both gives key, one that is just main gives active.
    const ControlActiveState state = !window                  ? ControlActiveState::inactive
                                     : window->isKeyWindow()  ? ControlActiveState::key
                                     : window->isMainWindow() ? ControlActiveState::active
                                                              : ControlActiveState::inactive;
    if (graph_.environment().get<ControlActiveStateKey>() == state) {
        return;
    }
    // Set on the environment the view started with, so that the root's list does not grow.
    graph_.setEnvironment(baseEnvironment_.setting<ControlActiveStateKey>(state));
    graph_.setNeedsUpdate();
}

// MARK: Events

void HostingView::mouseDown(const Event& event) {
    const Point point = convertFrom(event.locationInWindow(), nullptr);
    // Decided once per press, so that its drags and release follow the same route. Any hit counts,
    // even on a node without gestures.
    treeTookPress_ = gestures_.hitTest(point) != nullptr;
    if (!treeTookPress_) {
        return View::mouseDown(event);
    }
    gestures_.mouseDown(point, event);
}

void HostingView::mouseDragged(const Event& event) {
    if (!treeTookPress_) {
        return View::mouseDragged(event);
    }
    gestures_.mouseDragged(convertFrom(event.locationInWindow(), nullptr), event);
}

void HostingView::mouseUp(const Event& event) {
    // Reads and clears the flag together, so a release without a new press goes to the base view.
    if (!std::exchange(treeTookPress_, false)) {
        return View::mouseUp(event);
    }
    gestures_.mouseUp(convertFrom(event.locationInWindow(), nullptr), event);
}

void HostingView::mouseMoved(const Event& event) {
    gestures_.mouseMoved(convertFrom(event.locationInWindow(), nullptr), event);
}

void HostingView::mouseExited(const Event& event) {
    (void)event;
    gestures_.mouseExited();
}

void HostingView::scrollWheel(const Event& event) {
    if (!gestures_.scrollWheel(convertFrom(event.locationInWindow(), nullptr), event)) {
        View::scrollWheel(event);
    }
}

} // namespace platform::ui::declarative
