#include "Platform/UI/Windows/Popover.h"

#include "Platform/UI/Application/MainThread.h"
#include "Platform/UI/Views/View.h"
#include "Platform/UI/Views/ViewController.h"
#include "Platform/UI/Windows/Window.h"

namespace platform::ui {
namespace {

// A popover's window: borderless, with an animation switch of its own, and the popover between its
// content and itself in the responder chain.
class PopoverWindow final : public Window {
public:
    PopoverWindow(Rect frame, const std::shared_ptr<Popover>& popover)
        : Window(frame, borderless), popover_(popover) {
        offersAnimatesSwitch = true;
        animates = popover->animates;
    }

protected:
    std::shared_ptr<Responder> contentNextResponder() override {
        if (auto popover = popover_.lock()) {
            return popover;
        }
        return Window::contentNextResponder();
    }

private:
    std::weak_ptr<Popover> popover_;
};

} // namespace

void Popover::show(Rect rect, const std::shared_ptr<View>& view, Edge preferredEdge) {
    preconditionMainThread();
    positioningView_ = view;
    positioningRect_ = rect;
    preferredEdge_ = preferredEdge;
    if (isShown_) {
        return;
    }
    auto me = std::static_pointer_cast<Popover>(shared_from_this());
    auto delegate = this->delegate.lock();
    if (delegate) {
        delegate->popoverWillShow(*this);
    }
    isShown_ = true;
    // Linked before the content moves in, so that views hearing of their new window find the
    // popover along the chain.
    window_ = std::make_shared<PopoverWindow>(Rect{{}, contentSize}, me);
    setNextResponder(window_);
    window_->setContentViewController(contentViewController);
    window_->orderFront();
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
    if (auto window = std::exchange(window_, nullptr)) {
        window->setContentViewController(nullptr);
        window->close();
    }
    setNextResponder(nullptr);
    if (delegate) {
        delegate->popoverDidClose(*this);
    }
}

} // namespace platform::ui
