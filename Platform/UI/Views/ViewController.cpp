/*
 * Loads a controller's view on demand, splices the controller into the responder chain, keeps
 * parent and child links in step, and runs modal windows from opening to teardown. Each
 * presentation is one record in presentations_, and its end runs through the window's will-close
 * notification, whether dismiss or something else closed the window. Several methods call
 * shared_from_this, so the controller must already be owned by a shared_ptr, which rules them out
 * in a constructor.
 */
#include "Platform/UI/Views/ViewController.h"

#include "Platform/UI/Application/MainThread.h"
#include "Platform/UI/Windows/Window.h"

#include <algorithm>

namespace platform::ui {

std::shared_ptr<View> ViewController::view() {
    preconditionMainThread();
    if (!view_) {
        // The view is stored before viewDidLoad runs, so a hook that calls view() gets this view
        // instead of starting a second load.
        setView(loadView());
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(std::shared_ptr<View> view) {
    preconditionMainThread();
    if (view_) {
        // The old view loses its link to this controller before its chain is rebuilt, which leaves
        // its superview as the next responder.
        view_->viewController_.reset();
        view_->linkResponderChain(view_->superview());
    }
    view_ = std::move(view);
    if (view_) {
        view_->viewController_ = std::static_pointer_cast<ViewController>(shared_from_this());
        std::shared_ptr<Responder> next = view_->superview();
        if (!next) {
            next = view_->window();
        }
        view_->linkResponderChain(next);
    }
}

void ViewController::addChild(std::shared_ptr<ViewController> child) {
    preconditionMainThread();
    // Leaving the old parent first keeps the child out of two lists; adding it again to the same
    // parent moves it to the end.
    child->removeFromParent();
    child->parent_ = std::static_pointer_cast<ViewController>(shared_from_this());
    children_.push_back(std::move(child));
}

void ViewController::removeFromParent() {
    if (auto parent = parent_.lock()) {
        std::erase_if(parent->children_, [this](const auto& c) { return c.get() == this; });
    }
    parent_.reset();
}

// MARK: Modal windows

void ViewController::presentAsModalWindow(std::shared_ptr<ViewController> controller) {
    preconditionMainThread();
    // Loading comes before the size is read, so viewDidLoad can still set preferredContentSize. A
    // preferred size of 0 x 300 is dropped whole, height included, for the view's own frame size.
    auto content = controller->view();
    Size size = controller->preferredContentSize;
    if (size.width <= 0 || size.height <= 0) {
        size = content->frame().size;
    }
    auto window = Window::make({{}, size});
    window->title = controller->title;
    controller->presenting_ = std::static_pointer_cast<ViewController>(shared_from_this());
    // The observer holds the presenter weakly so that it doesn't keep it alive; the raw window
    // pointer is a key to compare, not to dereference.
    std::weak_ptr<ViewController> weakSelf = controller->presenting_;
    const Window* key = window.get();
    auto token = NotificationCenter::defaultCenter().addObserver(Window::willCloseNotification, window.get(),
                                                                 [weakSelf, key](const Notification&) {
                                                                     if (auto me = weakSelf.lock()) {
                                                                         me->presentationWindowWillClose(key);
                                                                     }
                                                                 });
    // Recorded before the content moves in, so an appear hook that dismisses at once finds the
    // presentation.
    presentations_.push_back({controller, window, std::move(token)});
    window->setContentViewController(controller);
    window->makeKeyAndOrderFront();
}

void ViewController::presentationWindowWillClose(const Window* window) {
    auto it = std::find_if(presentations_.begin(), presentations_.end(),
                           [window](const Presentation& p) { return p.window.get() == window; });
    if (it == presentations_.end()) {
        return;
    }
    // Taken out of the list first: the disappear hooks may present or dismiss again.
    Presentation presentation = std::move(*it);
    presentations_.erase(it);
    // Cleared before the view leaves the window, so disappear hooks already see no presenter. The
    // local record keeps controller and window alive until the end.
    presentation.controller->presenting_.reset();
    presentation.window->setContentViewController(nullptr);
}

void ViewController::dismiss(const std::shared_ptr<ViewController>& controller) {
    preconditionMainThread();
    auto it = std::find_if(presentations_.begin(), presentations_.end(),
                           [&](const Presentation& p) { return p.controller == controller; });
    if (it != presentations_.end()) {
        // The window pointer is copied because the erase during close() invalidates the iterator.
        auto window = it->window; // close() ends the presentation through its notification
        window->close();
    }
}

std::vector<std::shared_ptr<ViewController>> ViewController::presentedViewControllers() const {
    // The result is a copy, so a caller can dismiss controllers while walking it.
    std::vector<std::shared_ptr<ViewController>> controllers;
    for (const auto& presentation : presentations_) {
        controllers.push_back(presentation.controller);
    }
    return controllers;
}

std::shared_ptr<Window> ViewController::modalWindow(const std::shared_ptr<ViewController>& controller) const {
    for (const auto& presentation : presentations_) {
        if (presentation.controller == controller) {
            return presentation.window;
        }
    }
    return nullptr;
}

} // namespace platform::ui
