/*
 * Routes mouse-button events to the closures set for them, and to the base view where a closure is
 * empty. onClick lays such a view over the content, and updates of the representable swap the
 * closures in place.
 */
#include "ViewToolbelt/Input/OnClick.h"

namespace vtr {

namespace ui = platform::ui;

void ClickableView::mouseDown(const ui::Event& event) {
    // Press and release are decided separately: with only leftMouseUp set, the press still goes to
    // the base view.
    handlers.leftMouseDown ? handlers.leftMouseDown(event) : View::mouseDown(event);
}

void ClickableView::mouseUp(const ui::Event& event) {
    handlers.leftMouseUp ? handlers.leftMouseUp(event) : View::mouseUp(event);
}

void ClickableView::rightMouseDown(const ui::Event& event) {
    handlers.rightMouseDown ? handlers.rightMouseDown(event) : View::rightMouseDown(event);
}

void ClickableView::rightMouseUp(const ui::Event& event) {
    handlers.rightMouseUp ? handlers.rightMouseUp(event) : View::rightMouseUp(event);
}

void ClickableView::otherMouseDown(const ui::Event& event) {
    // The button number is tested because this handler is not limited to the middle button: button
    // 3 goes to the base view even when a middle closure is set.
    handlers.middleMouseDown&& event.buttonNumber == middleButtonNumber ? handlers.middleMouseDown(event)
                                                                        : View::otherMouseDown(event);
}

void ClickableView::otherMouseUp(const ui::Event& event) {
    handlers.middleMouseUp&& event.buttonNumber == middleButtonNumber ? handlers.middleMouseUp(event)
                                                                      : View::otherMouseUp(event);
}

platform::ui::declarative::AnyView onClick(const platform::ui::declarative::AnyView& view,
                                           ClickableView::Handlers handlers) {
    return view.overlay(
        platform::ui::declarative::Representable(ClickableViewRepresentable(std::move(handlers))));
}

} // namespace vtr
