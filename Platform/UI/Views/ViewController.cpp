#include "Platform/UI/Views/ViewController.h"

#include "Platform/UI/Application/MainThread.h"
#include "Platform/UI/Windows/Window.h"

#include <algorithm>

namespace platform::ui {

std::shared_ptr<View> ViewController::view() {
    preconditionMainThread();
    if (!view_) {
        setView(loadView());
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(std::shared_ptr<View> view) {
    preconditionMainThread();
    if (view_) {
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

} // namespace platform::ui
