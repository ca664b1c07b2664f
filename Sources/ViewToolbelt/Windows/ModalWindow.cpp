/*
 * Presents a controller as a modal window of the presenter's window and reports when it goes away.
 * Assigning a controller and the view's appearance both lead to the same present step, and
 * hasPresented_ keeps the second of them from presenting again. The hosting controller's
 * disappearance comes back through the delegate call, which uses up the callback and clears the
 * flag for the next presentation.
 */
#include "ViewToolbelt/Windows/ModalWindow.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/UI/Windows/Window.h"

namespace vtr {

void ModalHostingViewController::viewWillDisappear() {
    HostingController::viewWillDisappear();
    if (auto delegate = this->delegate.lock()) {
        delegate->hostingViewControllerWillDisappear();
    }
}

void ModalWindowPresentingViewController::setPresentedViewController(
    std::shared_ptr<ViewController> controller) {
    auto previous = std::move(presentedViewController_);
    presentedViewController_ = std::move(controller);
    presentedViewControllerDidChange(previous);
}

void ModalWindowPresentingViewController::presentedViewControllerDidChange(
    const std::shared_ptr<ViewController>& previous) {
    if (presentedViewController_) {
        if (hasPresented_ || !view()->window()) {
            return; // viewDidAppear presents once the view is in a window
        }
        present(presentedViewController_);
        return;
    }
    if (previous && hasPresented_) {
        // The flag covers just the dismiss call: a disappearance reported within it defers the
        // callback, one reported at another time runs it at once.
        isProgrammaticallyDismissing_ = true;
        dismiss(previous);
        isProgrammaticallyDismissing_ = false;
    }
}

void ModalWindowPresentingViewController::present(const std::shared_ptr<ViewController>& controller) {
    hasPresented_ = true;
    controller->title = options.windowTitle.value_or("");
    presentAsModalWindow(controller);
}

void ModalWindowPresentingViewController::viewDidAppear() {
    ViewController::viewDidAppear();
    if (presentedViewController_ && view()->window() && !hasPresented_) {
        present(presentedViewController_);
    }
}

void ModalWindowPresentingViewController::hostingViewControllerWillDisappear() {
    if (onDismiss) {
        if (isProgrammaticallyDismissing_) {
            // After the update that cleared the item has returned.
            platform::MainQueue::shared().dispatch([callback = onDismiss] { callback(); });
        } else {
            onDismiss();
        }
        // Dropped after use, so a second disappearance runs nothing; the deferred path holds its
        // own copy.
        onDismiss = nullptr;
    }
    hasPresented_ = false;
}

} // namespace vtr
