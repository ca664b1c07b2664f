#include "Platform/UI/Windows/Popover.h"

#include "Platform/UI/Application/MainThread.h"
#include "Platform/UI/Views/View.h"

namespace platform::ui {

void Popover::show(Rect rect, const std::shared_ptr<View>& view, Edge preferredEdge) {
    preconditionMainThread();
    positioningView_ = view;
    positioningRect_ = rect;
    preferredEdge_ = preferredEdge;
    if (isShown_) {
        return;
    }
    auto me = shared_from_this();
    auto delegate = this->delegate.lock();
    if (delegate) {
        delegate->popoverWillShow(*this);
    }
    isShown_ = true;
    if (delegate) {
        delegate->popoverDidShow(*this);
    }
}

void Popover::close() {
    preconditionMainThread();
    if (!isShown_) {
        return;
    }
    auto me = shared_from_this();
    auto delegate = this->delegate.lock();
    if (delegate) {
        delegate->popoverWillClose(*this);
    }
    isShown_ = false;
    positioningView_.reset();
    if (delegate) {
        delegate->popoverDidClose(*this);
    }
}

} // namespace platform::ui
