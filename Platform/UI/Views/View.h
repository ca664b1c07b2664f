#pragma once

#include "Platform/UI/Geometry/Geometry.h"
#include "Platform/UI/Graphics/Appearance.h"
#include "Platform/UI/Views/Layer.h"
#include "Platform/UI/Views/Responder.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

class Cursor;
class Event;
class ScrollView;
class ViewController;
class Window;

/// A rectangle in a window's view tree. A view owns its subviews (the last one is in front) and
/// refers to its superview and window weakly. Nothing is drawn: `draw` is a hook whose calls are
/// counted, and looks are recorded values (`Layer`, alpha, tool tip).
///
/// Made with make_shared and used on the main thread only. Every change of the window a view is in
/// (added to or removed from a window's tree, directly or through an ancestor) calls
/// `viewWillMoveToWindow` on it and its subviews, top-down, before the change and
/// `viewDidMoveToWindow` after it; a view controller whose view moves into or out of a window gets
/// its appear or disappear hooks around the move.
class View : public Responder {
public:
    /// What `intrinsicContentSize` reports for a dimension the view has no size of its own in.
    static constexpr Float noIntrinsicMetric = -1;

    explicit View(Rect frame = {});
    ~View() override;

    // MARK: Geometry

    /// In the superview's space (y down).
    Rect frame() const { return frame_; }
    void setFrame(Rect frame);
    void setFrameSize(Size size) { setFrame({frame_.origin, size}); }
    void setFrameOrigin(Point origin) { setFrame({origin, frame_.size}); }
    /// The view's own space: origin (0, 0), the frame's size.
    Rect bounds() const { return {{}, frame_.size}; }

    /// `point` from `view`'s space (the window's content space when null) into this view's. Both
    /// views are in one window tree.
    Point convertFrom(Point point, const View* view) const;
    /// `point` from this view's space into `view`'s (the window's content space when null).
    Point convertTo(Point point, const View* view) const;

    // MARK: Tree

    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    std::shared_ptr<View> superview() const { return superview_.lock(); }
    std::shared_ptr<Window> window() const { return window_.lock(); }

    /// Adds `view` in front of the other subviews, taking it from its former superview.
    void addSubview(std::shared_ptr<View> view);
    /// Adds `view` at `index` (0 is the back); an index past the end puts it in front.
    void insertSubview(std::shared_ptr<View> view, std::size_t index);
    void removeFromSuperview();
    bool isDescendantOf(const View& view) const;
    /// The nearest ancestor that is a scroll view, or none.
    std::shared_ptr<ScrollView> enclosingScrollView() const;

    /// The controller whose view this is, or none.
    std::shared_ptr<ViewController> viewController() const { return viewController_.lock(); }

    std::string identifier;

    // MARK: Hooks

    virtual void viewWillMoveToWindow(const std::shared_ptr<Window>& newWindow) { (void)newWindow; }
    virtual void viewDidMoveToWindow() {}
    virtual void viewWillMoveToSuperview(const std::shared_ptr<View>& newSuperview) { (void)newSuperview; }
    virtual void viewDidMoveToSuperview() {}
    /// Called when the view's effective appearance has changed, once per change.
    virtual void viewDidChangeEffectiveAppearance() {}

    // MARK: Looks

    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    /// Hidden itself or through an ancestor.
    bool isHiddenOrHasHiddenAncestor() const;
    Float alphaValue() const { return alpha_; }
    void setAlphaValue(Float alpha) { alpha_ = alpha; }
    const std::optional<std::string>& toolTip() const { return toolTip_; }
    void setToolTip(std::optional<std::string> toolTip) { toolTip_ = std::move(toolTip); }

    /// A layer-backed view records its looks in its layer.
    bool wantsLayer() const { return layer_ != nullptr; }
    void setWantsLayer(bool wantsLayer);
    /// The view's layer, or null when it is not layer-backed.
    Layer* layer() { return layer_.get(); }
    const Layer* layer() const { return layer_.get(); }

    /// Whether subviews draw into this view's layer rather than layers of their own.
    bool canDrawSubviewsIntoLayer = false;

    /// The view's own appearance; none inherits.
    const std::optional<Appearance>& appearance() const { return appearance_; }
    void setAppearance(std::optional<Appearance> appearance);
    /// Its own, else its superview's, else its window's, else the application's effective appearance.
    Appearance effectiveAppearance() const;
    /// Re-reads the effective appearance of this view and its subviews and tells each view whose
    /// appearance changed. Owners of an appearance (application, window, view) call it on change.
    void effectiveAppearanceMayHaveChanged();

    // MARK: Drawing

    bool needsDisplay() const { return needsDisplay_; }
    void setNeedsDisplay(bool needsDisplay) { needsDisplay_ = needsDisplay; }
    /// Draws this view, then every visible subview that needs it.
    void displayIfNeeded();
    /// Draws this view now, under its effective appearance: a layer-backed view that wants to update
    /// its layer has `updateLayer` called instead of `draw`.
    void display();
    /// True for a view that draws only by setting its layer's looks.
    virtual bool wantsUpdateLayer() const { return false; }
    /// How many times `draw` has run.
    std::size_t drawCount() const { return drawCount_; }

    // MARK: Layout

    /// The size the view's content asks for; `noIntrinsicMetric` in a free dimension.
    virtual Size intrinsicContentSize() const { return {noIntrinsicMetric, noIntrinsicMetric}; }
    /// Tells the layout that `intrinsicContentSize` may have changed: the superview lays out again.
    virtual void invalidateIntrinsicContentSize();
    /// Called by `setFrame` after the size changed, with the size before.
    virtual void resizeSubviewsWithOldSize(Size oldSize) { (void)oldSize; }
    /// Called when a live resize of the window the view is in has ended.
    virtual void viewDidEndLiveResize() {}

    /// How the view follows its superview's size changes (`AutoresizingMask` bits).
    unsigned autoresizingMask = 0;
    enum AutoresizingMask : unsigned { widthSizable = 1U << 1, heightSizable = 1U << 4 };
    /// How strongly the view keeps to its intrinsic size along `axis` (250 unless set).
    float contentHuggingPriority(Axis axis) const { return huggingPriority_[axis == Axis::vertical]; }
    void setContentHuggingPriority(float priority, Axis axis) {
        huggingPriority_[axis == Axis::vertical] = priority;
    }
    bool needsLayout() const { return needsLayout_; }
    void setNeedsLayout(bool needsLayout) { needsLayout_ = needsLayout; }
    /// Lays out this view and its subviews where needed, top-down; a controller's view is wrapped in
    /// its will- and did-layout hooks.
    void layoutSubtreeIfNeeded();

    const std::vector<LayoutConstraint>& constraints() const { return constraints_; }
    void addConstraint(LayoutConstraint constraint) { constraints_.push_back(constraint); }
    void removeAllConstraints() { constraints_.clear(); }
    bool translatesAutoresizingMaskIntoConstraints = true;

    // MARK: Events

    /// The frontmost visible view under `point` (in the superview's space): a subview's hit, else this
    /// view; none when the point is outside the frame or the view is hidden.
    virtual std::shared_ptr<View> hitTest(Point point);

    /// Whether a click into an inactive window acts on this view as well as activating the window.
    virtual bool acceptsFirstMouse(const Event* event) const {
        (void)event;
        return false;
    }

    struct CursorRect {
        Rect rect;
        std::shared_ptr<Cursor> cursor;
    };
    /// Rebuilds the cursor rects: clears them, then calls `resetCursorRects`.
    void invalidateCursorRects();
    const std::vector<CursorRect>& cursorRects() const { return cursorRects_; }

protected:
    /// Draws the content; counted by the caller. `dirtyRect` is in the view's space.
    virtual void draw(Rect dirtyRect) { (void)dirtyRect; }
    /// Sets the layer's looks; called by `display` when `wantsUpdateLayer`.
    virtual void updateLayer() {}
    /// Arranges the subviews; called by `layoutSubtreeIfNeeded`.
    virtual void layout() {}
    /// Adds the view's cursor rects with `addCursorRect`.
    virtual void resetCursorRects() {}
    void addCursorRect(Rect rect, std::shared_ptr<Cursor> cursor);

private:
    friend class ViewController;
    friend class Window;

    std::shared_ptr<View> self() { return std::static_pointer_cast<View>(shared_from_this()); }
    void detachFromSuperview();
    // The responder that follows this view: its controller when it has one, else `next`.
    void linkResponderChain(const std::shared_ptr<Responder>& next);
    void moveToWindow(const std::shared_ptr<Window>& window);
    void willMoveToWindowRecursively(const std::shared_ptr<Window>& window);
    void setWindowRecursively(const std::shared_ptr<Window>& window);
    void didMoveToWindowRecursively();

    Rect frame_;
    std::vector<std::shared_ptr<View>> subviews_;
    std::weak_ptr<View> superview_;
    std::weak_ptr<Window> window_;
    std::weak_ptr<ViewController> viewController_;
    bool hidden_ = false;
    Float alpha_ = 1;
    std::optional<std::string> toolTip_;
    std::unique_ptr<Layer> layer_;
    std::optional<Appearance> appearance_;
    // The effective appearance the view was last told about, so that it hears of changes only.
    std::optional<Appearance> reportedAppearance_;
    bool windowBeforeMove_ = false; // during a move: whether the view had a window before it
    bool needsDisplay_ = true;
    bool needsLayout_ = true;
    std::size_t drawCount_ = 0;
    std::vector<LayoutConstraint> constraints_;
    std::vector<CursorRect> cursorRects_;
    float huggingPriority_[2] = {250, 250};
};

} // namespace platform::ui
