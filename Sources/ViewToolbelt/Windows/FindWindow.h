#pragma once

#include "CoreToolbelt/WeakBox.h"
#include "ViewToolbelt/Windows/NonDrawingView.h"

#include "Platform/UI/Declarative/Declarative.h"
#include "Platform/UI/Representable/Representable.h"
#include "Platform/UI/Windows/Screen.h"
#include "Platform/UI/Windows/Window.h"

#include <functional>
#include <memory>

namespace vtr {

namespace declarative = platform::ui::declarative;

/// Called with the window a view is about to move to, or has moved to (none when it leaves every
/// window); on the main thread.
using WindowCallback = std::function<void(const std::shared_ptr<platform::ui::Window>&)>;

/// An invisible view that reports the windows it moves between, each after the base's handling.
class WindowFindingPlatformAgnosticView : public NonDrawingView {
public:
    WindowFindingPlatformAgnosticView(WindowCallback willCallback, WindowCallback didCallback)
        : willCallback(std::move(willCallback)), didCallback(std::move(didCallback)) {}

    WindowCallback willCallback;
    WindowCallback didCallback;

    void viewWillMoveToWindow(const std::shared_ptr<platform::ui::Window>& newWindow) override {
        NonDrawingView::viewWillMoveToWindow(newWindow);
        if (willCallback) {
            willCallback(newWindow);
        }
    }
    void viewDidMoveToWindow() override {
        NonDrawingView::viewDidMoveToWindow();
        if (didCallback) {
            didCallback(window());
        }
    }
};

/// Places a `WindowFindingPlatformAgnosticView` in declarative content; every update replaces its
/// callbacks with the current ones.
struct WindowFindingView : platform::ui::ViewRepresentable<WindowFindingPlatformAgnosticView> {
    WindowCallback willMoveToWindow;
    WindowCallback didMoveToWindow;

    std::shared_ptr<WindowFindingPlatformAgnosticView> makeView(Context&) const override {
        return std::make_shared<WindowFindingPlatformAgnosticView>(willMoveToWindow, didMoveToWindow);
    }
    void updateView(WindowFindingPlatformAgnosticView& view, Context&) const override {
        view.willCallback = willMoveToWindow;
        view.didCallback = didMoveToWindow;
    }
};

/// A `WindowFindingView` that takes no mouse event and is hidden from accessibility, to put behind
/// a view.
declarative::AnyView hiddenWindowFinder(WindowCallback willMoveToWindow, WindowCallback didMoveToWindow);

/// Runs `perform` each time the window the view is in becomes key. The window is remembered weakly
/// in view state, and the key-state subscription follows it from window to window.
struct OnWindowBecameKeyModifier {
    bool initial = false;
    std::function<void()> perform;
    declarative::AnyView body(declarative::AnyView content) const;
};

/// Reports the screen of the window the view is in: at every move, then at every screen change.
struct OnWindowDidChangeScreenModifier {
    std::function<void(std::shared_ptr<platform::ui::Screen>)> perform;
    declarative::AnyView body(declarative::AnyView content) const;
};

/// Reports the visibility of the window the view is in at each change to a known value.
struct OnWindowVisibilityChangedModifier {
    bool initial = false;
    std::function<void(bool)> perform;
    declarative::AnyView body(declarative::AnyView content) const;
};

/// Runs `perform` each time the view's window becomes key; with `initial`, also when the view lands
/// in a window that is key already.
declarative::AnyView onWindowBecameKey(const declarative::AnyView& view, bool initial,
                                       std::function<void()> perform);

/// Reports the window's screen when the view lands in a window (none when it leaves every window or
/// the window has no screen), then at each screen change of that window.
declarative::AnyView
onWindowDidChangeScreen(const declarative::AnyView& view,
                        std::function<void(std::shared_ptr<platform::ui::Screen>)> perform);

/// Reports each change of the window's visibility, including the value it has when the view lands
/// in it.
declarative::AnyView onWindowVisibilityChanged(const declarative::AnyView& view, bool initial,
                                               std::function<void(bool)> perform);

} // namespace vtr
