#pragma once

#include "Platform/UI/Geometry/Geometry.h"

#include <memory>

namespace platform::ui {

class Popover;
class View;
class ViewController;

class PopoverDelegate {
public:
    virtual ~PopoverDelegate() = default;
    virtual void popoverWillShow(Popover&) {}
    virtual void popoverDidShow(Popover&) {}
    virtual void popoverWillClose(Popover&) {}
    virtual void popoverDidClose(Popover&) {}
};

/// Content shown next to a positioning rect of a view. Showing and closing are immediate; the
/// delegate hears of both. Made with make_shared; main thread only.
class Popover : public std::enable_shared_from_this<Popover> {
public:
    enum class Behavior { applicationDefined, transient, semitransient };

    std::shared_ptr<ViewController> contentViewController;
    Size contentSize;
    Behavior behavior = Behavior::applicationDefined;
    bool animates = true;
    std::weak_ptr<PopoverDelegate> delegate;

    bool isShown() const { return isShown_; }
    /// The view it is anchored to while shown.
    std::shared_ptr<View> positioningView() const { return positioningView_.lock(); }
    Rect positioningRect() const { return positioningRect_; }
    Edge preferredEdge() const { return preferredEdge_; }

    /// Shows the popover at `rect` of `view` (re-anchoring it when shown already).
    void show(Rect rect, const std::shared_ptr<View>& view, Edge preferredEdge);
    void close();
    /// Closes as a click outside would.
    void performClose() { close(); }

private:
    bool isShown_ = false;
    std::weak_ptr<View> positioningView_;
    Rect positioningRect_;
    Edge preferredEdge_ = Edge::bottom;
};

} // namespace platform::ui
