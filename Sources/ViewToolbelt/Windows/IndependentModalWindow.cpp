/*
 * Runs one window from creation to close and makes both ways of closing report to the same
 * callback. The stored window and hosting view decide whether a call to present builds a window or
 * reuses the shown one. A flag tells a close started by `dismiss` from one that begins at the
 * window, so that the delegate method does not report the first kind again.
 */
#include "ViewToolbelt/Windows/IndependentModalWindow.h"

#include "Platform/UI/Application/MainThread.h"

namespace vtr {

using platform::ui::Toolbar;
using platform::ui::Window;

// Covers the same fields as `operator==`, so equal options hash alike; a field added to one
// belongs in the other.
std::size_t IndependentModalWindowPresentationOptions::hashValue() const {
    platform::Hasher hasher;
    auto combineOptional = [&hasher](const auto& value) {
        // Hashing presence first keeps a missing value distinct from a present one: no title feeds
        // false, an empty title feeds true and then the string.
        hasher.combine(value.has_value());
        if (value) {
            hasher.combine(*value);
        }
    };
    combineOptional(windowTitle);
    combineOptional(windowIdentifier);
    combineOptional(frameAutosaveName);
    combineOptional(initialSize ? std::optional(initialSize->width) : std::nullopt);
    combineOptional(initialSize ? std::optional(initialSize->height) : std::nullopt);
    hasher.combine(addToolbar);
    combineOptional(styleMask);
    return hasher.finalize();
}

void ModalWindowPresentation::presentIfNeeded(
    declarative::AnyView content, const std::function<IndependentModalWindowPresentationOptions()>& options,
    std::function<void()> onDismiss) {
    // Stored ahead of the branch, so a reused window also gets the latest callback.
    onDismiss_ = std::move(onDismiss);
    if (presentation_) {
        presentation_->view->setRootView(std::move(content));
        presentation_->window->makeKeyAndOrderFront();
        return;
    }
    auto view = InitialMouseEventAcceptingHostingView::make(std::move(content));
    auto controller = std::make_shared<platform::ui::ViewController>();
    controller->setView(view);
    auto window = Window::make({{}, defaultContentSize});
    window->setContentViewController(controller);
    presentation_ = Shown{window, view};

    const auto settings = options();
    if (settings.addToolbar) {
        window->setToolbar(std::make_shared<Toolbar>());
        // The observation lives in this object, so a strong capture would hold the window for as
        // long as the observation lasts.
        std::weak_ptr<Window> weakWindow = window;
        toolbarObservation_ =
            window->toolbarPublisher().sink([](const auto&) {},
                                            [weakWindow](const std::shared_ptr<Toolbar>& toolbar) {
                                                platform::ui::preconditionMainThread();
                                                auto window = weakWindow.lock();
                                                // Putting a toolbar back publishes again, but that
                                                // value is not null, so the handler does not repeat
                                                // itself.
                                                if (window && !toolbar) {
                                                    window->setToolbar(std::make_shared<Toolbar>());
                                                }
                                            });
    }
    settings.windowConfiguration(*window);
    // Delegate, animation behaviour and identifier are written unconditionally and replace
    // whatever the configuration set. The settings below are written only when given, so otherwise
    // the configuration's values stay.
    window->delegate = shared_from_this();
    window->animationBehavior = settings.animationBehavior;
    window->identifier = settings.windowIdentifier.value_or("");
    if (settings.styleMask) {
        window->setStyleMask(*settings.styleMask);
    }
    if (settings.windowTitle) {
        window->title = *settings.windowTitle;
    }
    if (settings.initialSize) {
        window->setFrame({window->frame().origin, *settings.initialSize});
    }
    if (settings.frameAutosaveName) {
        window->setFrameAutosaveName(*settings.frameAutosaveName);
    }
    window->orderFront();
    window->makeKeyAndOrderFront();
}

void ModalWindowPresentation::dismiss() {
    if (!presentation_) {
        return;
    }
    auto keepAlive = shared_from_this(); // the callback may drop the last other reference
    // Raised before the callback and the close, so `windowWillClose` returns early and
    // `onDismiss_` is not called a second time from there.
    isClosingProgrammatically_ = true;
    if (onDismiss_) {
        onDismiss_();
    }
    auto window = presentation_->window;
    window->close();
    presentation_.reset();
    isClosingProgrammatically_ = false;
}

void ModalWindowPresentation::windowWillClose(Window& window) {
    (void)window;
    if (isClosingProgrammatically_) {
        return;
    }
    auto keepAlive = shared_from_this(); // the callback may drop the last other reference
    if (onDismiss_) {
        onDismiss_();
    }
    // The callback may itself have ended the presentation, leaving nothing to take apart.
    if (!presentation_) {
        return;
    }
    // The local copy holds the window and view through the teardown, while the object already
    // counts as not presenting.
    auto shown = std::move(*presentation_);
    presentation_.reset();
    if (auto controller = shown.window->contentViewController()) {
        controller->removeFromParent();
    }
    shown.window->setContentViewController(nullptr);
}

} // namespace vtr
