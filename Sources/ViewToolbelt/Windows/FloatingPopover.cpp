/*
 * Finds the popover around a view by way of the window the view has moved to, and changes its look
 * there. The path runs from the window to its content view controller and on to that controller's
 * next responder, and ends quietly wherever a link is absent.
 */
#include "ViewToolbelt/Windows/FloatingPopover.h"

#include "ViewToolbelt/Windows/FindWindow.h"

#include "Platform/UI/Views/ViewController.h"
#include "Platform/UI/Windows/Popover.h"

namespace vtr {

void FloatingPopoverViewModifier::makeFloat(const std::shared_ptr<platform::ui::Window>& window,
                                            bool animates) {
    if (!window) {
        return;
    }
    // With `animates` true the window's own setting is left as it is, not switched on.
    if (!animates && window->offersAnimatesSwitch) {
        window->animates = false;
    }
    auto controller = window->contentViewController();
    if (!controller) {
        return;
    }
    auto next = controller->nextResponder();
    if (!next) {
        return;
    }
    // The cast yields null when the next responder is something other than a popover, so an
    // ordinary window keeps its look.
    if (auto popover = std::dynamic_pointer_cast<platform::ui::Popover>(next);
        popover && popover->offersHideAnchor) {
        popover->shouldHideAnchor = true;
    }
}

declarative::AnyView FloatingPopoverViewModifier::body(declarative::AnyView content) const {
    return content.background(hiddenWindowFinder(
        nullptr, [animates = animates](const auto& window) { makeFloat(window, animates); }));
}

declarative::AnyView floatingPopover(const declarative::AnyView& view, bool animates) {
    return FloatingPopoverViewModifier{animates}.body(view);
}

} // namespace vtr
