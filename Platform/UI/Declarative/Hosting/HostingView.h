#pragma once

#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Declarative/Core/EnvironmentKeys.h"
#include "Platform/UI/Declarative/Core/ViewGraph.h"
#include "Platform/UI/Declarative/Gestures/Gesture.h"
#include "Platform/UI/Views/View.h"
#include "Platform/UI/Views/ViewController.h"

#include <memory>

namespace platform::ui::declarative {

/// A platform view that shows a declarative tree: the tree is laid out in the view's bounds (less
/// its safe-area insets), and the platform views of representables become its subviews at their
/// nodes' frames (inside a tree scroll view, subviews of that scroll view's platform view instead:
/// see `Node::platformContainer`). Updates run on the main queue (see `ViewGraph`). The tree's
/// `ControlActiveStateKey` follows the key and main state of the window the view is in.
class HostingView : public ui::View {
public:
    static std::shared_ptr<HostingView> make(AnyView rootView, Rect frame = {});

    HostingView(AnyView rootView, Rect frame);

    ViewGraph& graph() { return graph_; }
    void setRootView(AnyView rootView) { graph_.setRootView(std::move(rootView)); }
    void setSafeAreaInsets(EdgeInsets insets) { graph_.setSafeAreaInsets(insets); }
    /// Hands the view's current size to the tree; call after resizing the view.
    void sizeDidChange() { graph_.setSize(frame().size); }
    /// The size the tree asks for when nothing is proposed (its ideal size). A pending update runs
    /// first, so that the measurement is of the current tree.
    Size fittingSize();

    void viewDidMoveToWindow() override;

    /// Whether a click into an inactive window acts on the tree as well as activating the window.
    bool acceptsFirstMouseForAllEvents = false;
    bool acceptsFirstMouse(const Event* event) const override {
        (void)event;
        return acceptsFirstMouseForAllEvents;
    }

    // Pointer events go to the tree's gestures (Gestures/Gesture.h); a press that hits nothing in
    // the tree, and a scroll over no tree scroll view, go on to the next responder.
    void mouseDown(const Event& event) override;
    void mouseDragged(const Event& event) override;
    void mouseUp(const Event& event) override;
    void mouseMoved(const Event& event) override;
    void mouseExited(const Event& event) override;
    void scrollWheel(const Event& event) override;

    GestureRouter& gestures() { return gestures_; }

protected:
    void layout() override { sizeDidChange(); }

private:
    void updateControlActiveState();

    ViewGraph graph_;
    GestureRouter gestures_{*this};
    // Whether the tree took the current press; if not, its drags and release go on as well.
    bool treeTookPress_ = false;
    EnvironmentValues baseEnvironment_;
    // The key and main notifications of the current window; replaced on every move.
    std::vector<NotificationCenter::ObserverToken> windowObservers_;
};

/// A view controller whose view is a `HostingView` of `rootView`.
class HostingController : public ViewController {
public:
    explicit HostingController(AnyView rootView) : rootView_(std::move(rootView)) {}

    HostingView& hostingView() { return static_cast<HostingView&>(*view()); }

protected:
    std::shared_ptr<ui::View> loadView() override { return HostingView::make(rootView_); }

private:
    AnyView rootView_;
};

} // namespace platform::ui::declarative
