/*
 * Keeps a tree of views and carries changes of window, appearance, drawing and layout down through
 * it. Moving a view runs in fixed stages: will-hooks while the old links still stand, then
 * relinking, then the window set on the whole subtree, then did-hooks, and last the appearance
 * check, which needs the new ancestors. Drawing and layout are driven by flags that are cleared
 * just before the work they ask for. Walks that call hooks iterate over a copy of the subviews, so
 * a hook may add or remove views.
 */
#include "Platform/UI/Views/View.h"

#include "Platform/UI/Application/Application.h"
#include "Platform/UI/Application/MainThread.h"
#include "Platform/UI/Views/ScrollView.h"
#include "Platform/UI/Views/ViewController.h"
#include "Platform/UI/Windows/Window.h"

#include <algorithm>
#include <stdexcept>

namespace platform::ui {

View::View(Rect frame) : frame_(frame) {
    preconditionMainThread();
    // What the view would be told about first: a change from the appearance it starts under.
    reportedAppearance_ = effectiveAppearance();
}

View::~View() = default;

void View::setFrame(Rect frame) {
    preconditionMainThread();
    const Size oldSize = frame_.size;
    frame_ = frame;
    // A change of origin alone needs no new layout or drawing, as subview frames are relative to
    // this view.
    if (frame.size != oldSize) {
        needsLayout_ = true;
        needsDisplay_ = true;
        resizeSubviewsWithOldSize(oldSize);
    }
}

void View::invalidateIntrinsicContentSize() {
    preconditionMainThread();
    if (auto parent = superview()) {
        parent->setNeedsLayout(true);
    }
}

namespace {
// Adds up frame origins from the view to the root, whose own origin is included. A view at (10,
// 20) in a root at (5, 5) yields (15, 25), so its local point (1, 1) is (16, 26) in the window.
Point originInWindow(const View* view) {
    Point origin;
    for (auto v = view; v != nullptr;) {
        origin = origin + v->frame().origin;
        auto superview = v->superview();
        v = superview.get(); // the tree holds the superview while we walk
    }
    return origin;
}
} // namespace

Point View::convertFrom(Point point, const View* view) const {
    const Point inWindow = view ? point + originInWindow(view) : point;
    return inWindow - originInWindow(this);
}

Point View::convertTo(Point point, const View* view) const {
    const Point inWindow = point + originInWindow(this);
    return view ? inWindow - originInWindow(view) : inWindow;
}

// MARK: Tree

void View::addSubview(std::shared_ptr<View> view) {
    insertSubview(std::move(view), subviews_.size());
}

void View::insertSubview(std::shared_ptr<View> view, std::size_t index) {
    preconditionMainThread();
    // Checked before any hook or change, so a rejected view leaves both trees as they were. A
    // cycle would make the walks up and down the tree endless.
    if (!view || view.get() == this || isDescendantOf(*view)) {
        throw std::invalid_argument("View::insertSubview: a view cannot contain itself or its ancestor");
    }
    auto me = self();
    const auto newWindow = window();
    view->viewWillMoveToSuperview(me);
    // A move within one window, such as a reordering, skips the window hooks.
    const bool windowChanges = view->window() != newWindow;
    if (windowChanges) {
        view->willMoveToWindowRecursively(newWindow);
    }
    view->detachFromSuperview();
    // The index is limited after detaching, because the view may have come from this same list.
    // Re-adding one of three subviews passes index 3, but only two are left, so it goes in at 2.
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(std::min(index, subviews_.size())),
                     view);
    view->superview_ = me;
    view->linkResponderChain(me);
    if (windowChanges) {
        view->setWindowRecursively(newWindow);
        view->didMoveToWindowRecursively();
    }
    view->viewDidMoveToSuperview();
    view->effectiveAppearanceMayHaveChanged();
    needsLayout_ = true;
}

void View::removeFromSuperview() {
    preconditionMainThread();
    auto superview = this->superview();
    if (!superview) {
        return;
    }
    auto me = self(); // the superview may hold the last strong reference
    viewWillMoveToSuperview(nullptr);
    const bool windowChanges = window() != nullptr;
    if (windowChanges) {
        willMoveToWindowRecursively(nullptr);
    }
    detachFromSuperview();
    if (windowChanges) {
        setWindowRecursively(nullptr);
        didMoveToWindowRecursively();
    }
    viewDidMoveToSuperview();
    effectiveAppearanceMayHaveChanged();
}

// Changes links only: it calls no hooks and leaves `window_` to the caller. The caller must hold a
// strong reference, as the erase may release the superview's last one.
void View::detachFromSuperview() {
    if (auto superview = superview_.lock()) {
        std::erase_if(superview->subviews_, [this](const auto& v) { return v.get() == this; });
        superview->needsLayout_ = true;
    }
    superview_.reset();
    linkResponderChain(nullptr);
}

bool View::isDescendantOf(const View& view) const {
    for (auto v = superview(); v; v = v->superview()) {
        if (v.get() == &view) {
            return true;
        }
    }
    return false;
}

std::shared_ptr<ScrollView> View::enclosingScrollView() const {
    for (auto v = superview(); v; v = v->superview()) {
        if (auto scrollView = std::dynamic_pointer_cast<ScrollView>(v)) {
            return scrollView;
        }
    }
    return nullptr;
}

// With a controller the order is view, controller, `next`. Both links are set together, so
// detaching with null also cuts the controller off from the old superview.
void View::linkResponderChain(const std::shared_ptr<Responder>& next) {
    if (auto controller = viewController()) {
        setNextResponder(controller);
        controller->setNextResponder(next);
    } else {
        setNextResponder(next);
    }
}

void View::moveToWindow(const std::shared_ptr<Window>& window) {
    if (this->window() == window) {
        return;
    }
    willMoveToWindowRecursively(window);
    setWindowRecursively(window);
    didMoveToWindowRecursively();
    effectiveAppearanceMayHaveChanged();
}

// Runs before `window_` changes, since it compares the old window with the new. The controller is
// told only when the view gains its first window or loses its window; a move from one window to
// another calls just the view's hooks.
void View::willMoveToWindowRecursively(const std::shared_ptr<Window>& window) {
    const bool hadWindow = this->window() != nullptr;
    viewWillMoveToWindow(window);
    if (auto controller = viewController()) {
        if (window && !hadWindow) {
            controller->viewWillAppear();
        } else if (!window && hadWindow) {
            controller->viewWillDisappear();
        }
    }
    for (auto subviews = subviews_; const auto& subview : subviews) {
        subview->willMoveToWindowRecursively(window);
    }
}

void View::setWindowRecursively(const std::shared_ptr<Window>& window) {
    // Remembered for the did-hooks: whether the view had a window before.
    windowBeforeMove_ = this->window() != nullptr;
    window_ = window;
    // No hooks run here, so the list needs no copy. The whole subtree has its new window before
    // the first did-hook looks at it.
    for (const auto& subview : subviews_) {
        subview->setWindowRecursively(window);
    }
}

void View::didMoveToWindowRecursively() {
    const bool hasWindow = window() != nullptr;
    viewDidMoveToWindow();
    if (auto controller = viewController()) {
        if (hasWindow && !windowBeforeMove_) {
            controller->viewDidAppear();
        } else if (!hasWindow && windowBeforeMove_) {
            controller->viewDidDisappear();
        }
    }
    for (auto subviews = subviews_; const auto& subview : subviews) {
        subview->didMoveToWindowRecursively();
    }
}

// MARK: Looks

bool View::isHiddenOrHasHiddenAncestor() const {
    if (hidden_) {
        return true;
    }
    for (auto v = superview(); v; v = v->superview()) {
        if (v->hidden_) {
            return true;
        }
    }
    return false;
}

void View::setWantsLayer(bool wantsLayer) {
    // Asking again for a layer keeps the existing one and its recorded looks; turning it off
    // discards them.
    if (wantsLayer && !layer_) {
        layer_ = std::make_unique<Layer>();
    } else if (!wantsLayer) {
        layer_.reset();
    }
}

void View::setAppearance(std::optional<Appearance> appearance) {
    preconditionMainThread();
    appearance_ = std::move(appearance);
    effectiveAppearanceMayHaveChanged();
}

Appearance View::effectiveAppearance() const {
    if (appearance_) {
        return *appearance_;
    }
    if (auto superview = this->superview()) {
        return superview->effectiveAppearance();
    }
    if (auto window = this->window()) {
        return window->effectiveAppearance();
    }
    if (auto application = Application::shared()) {
        return application->effectiveAppearance();
    }
    return Appearance(Appearance::aqua);
}

void View::effectiveAppearanceMayHaveChanged() {
    auto appearance = effectiveAppearance();
    if (reportedAppearance_ != appearance) {
        // Stored before the hook runs, so a nested check from inside the hook does not report the
        // same change twice.
        reportedAppearance_ = std::move(appearance);
        viewDidChangeEffectiveAppearance();
    }
    for (auto subviews = subviews_; const auto& subview : subviews) {
        subview->effectiveAppearanceMayHaveChanged();
    }
}

// MARK: Drawing and layout

void View::displayIfNeeded() {
    // A hidden view skips its whole subtree and keeps its flag, so it is drawn on a later pass
    // once it is shown.
    if (hidden_) {
        return;
    }
    if (needsDisplay_) {
        display();
    }
    for (auto subviews = subviews_; const auto& subview : subviews) {
        subview->displayIfNeeded();
    }
}

void View::display() {
    preconditionMainThread();
    Appearance::DrawingScope scope(effectiveAppearance());
    // Cleared before drawing, so a request made while drawing survives for the next pass.
    needsDisplay_ = false;
    // Without a layer, a view that wants to update one falls back to `draw`.
    if (wantsUpdateLayer() && layer_) {
        updateLayer();
    } else {
        draw(bounds());
    }
    ++drawCount_;
}

void View::layoutSubtreeIfNeeded() {
    preconditionMainThread();
    auto controller = viewController();
    // Remembered because the flag is cleared before the subviews are laid out, while
    // `viewDidLayout` has to wait until they are done.
    const bool needed = needsLayout_;
    if (needed) {
        if (controller) {
            controller->viewWillLayout();
        }
        needsLayout_ = false;
        // Frames set here mark resized subviews as needing layout, and the loop below handles them
        // in the same pass.
        layout();
    }
    for (auto subviews = subviews_; const auto& subview : subviews) {
        subview->layoutSubtreeIfNeeded();
    }
    if (needed && controller) {
        controller->viewDidLayout();
    }
}

// MARK: Events

std::shared_ptr<View> View::hitTest(Point point) {
    if (hidden_ || !frame_.contains(point)) {
        return nullptr;
    }
    const Point local = point - frame_.origin;
    // Goes from the last subview, which is in front, to the first. Part of a subview that sticks
    // out of this view's frame cannot be hit, as the frame test above comes first.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        if (auto hit = (*it)->hitTest(local)) {
            return hit;
        }
    }
    return self();
}

void View::invalidateCursorRects() {
    // `resetCursorRects` appends, so without clearing the old rects would pile up.
    cursorRects_.clear();
    resetCursorRects();
}

void View::addCursorRect(Rect rect, std::shared_ptr<Cursor> cursor) {
    cursorRects_.push_back({rect, std::move(cursor)});
}

} // namespace platform::ui
