#pragma once

#include "Platform/UI/Geometry/Geometry.h"
#include "Platform/UI/Views/Responder.h"

#include <memory>

namespace platform::ui {

class Popover;
class View;
class ViewController;
class Window;

class PopoverDelegate {
public:
    virtual ~PopoverDelegate() = default;
    virtual void popoverWillShow(Popover&) {}
    virtual void popoverDidShow(Popover&) {}
    virtual void popoverWillClose(Popover&) {}
    virtual void popoverDidClose(Popover&) {}
};

/// Content shown next to a positioning rect of a view, in a borderless window of its own while
/// shown. It is a responder between its content and that window: the content view controller's
/// next responder is the popover, whose next responder is the window. Showing and closing are
/// immediate; the delegate hears of both. Made with make_shared; main thread only.
class Popover : public Responder {
public:
    enum class Behavior { applicationDefined, transient, semitransient };

    std::shared_ptr<ViewController> contentViewController;
    Size contentSize;
    Behavior behavior = Behavior::applicationDefined;
    /// Whether showing and closing animate; the window takes it when the popover shows.
    bool animates = true;
    /// Whether the anchor arrow can be hidden; not every system offers it.
    bool offersHideAnchor = true;
    /// Hides the anchor arrow, where that is offered.
    bool shouldHideAnchor = false;
    std::weak_ptr<PopoverDelegate> delegate;

    bool isShown() const { return isShown_; }
    /// The view it is anchored to while shown.
    std::shared_ptr<View> positioningView() const { return positioningView_.lock(); }
    Rect positioningRect() const { return positioningRect_; }
    Edge preferredEdge() const { return preferredEdge_; }
    /// The popover's own window while shown, holding the content view controller; none otherwise.
    std::shared_ptr<Window> window() const { return window_; }

    /// Shows the popover at `rect` of `view` (re-anchoring it when shown already).
    void show(Rect rect, const std::shared_ptr<View>& view, Edge preferredEdge);
    void close();
    /// Closes as a click outside would.
    void performClose() { close(); }

private:
    bool isShown_ = false;
    std::shared_ptr<Window> window_;
    std::weak_ptr<View> positioningView_;
    Rect positioningRect_;
    Edge preferredEdge_ = Edge::bottom;
};

} // namespace platform::ui
