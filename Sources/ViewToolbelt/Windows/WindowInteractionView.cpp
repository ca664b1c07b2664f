/*
 * Sorts the mouse events on a window area into clicks, window drags, secondary actions and
 * double-click actions. A single press records its location and resets two flags, and the drag and
 * release handlers read them to decide whether the click still counts. Without a click action the
 * press goes to the window at once, and the drag handler then ignores what follows.
 */
#include "ViewToolbelt/Windows/WindowInteractionView.h"

#include "Platform/UI/Windows/Window.h"

#include <cmath>

namespace vtr {

using platform::ui::Event;

void WindowInteractionView::mouseDown(const Event& event) {
    switch (event.clickCount) {
    case 1:
        mouseDownLocation = event.locationInWindow();
        didDragDuringSingleClick = false;
        pressRanSecondaryAction_ = false;
        if (event.modifierFlags & Event::control) {
            pressRanSecondaryAction_ = true;
            if (secondaryClickAction) {
                secondaryClickAction();
            }
            return;
        }
        if (clickAction) {
            return; // decided at the release or by a drag
        }
        if (auto window = this->window()) {
            window->performWindowDrag(event);
        }
        return;
    case 2:
        if (!isDoubleClickEnabled) {
            return;
        }
        if (ignoresDoubleClickWithCommandOrShiftModifiers &&
            (event.modifierFlags & (Event::command | Event::shift))) {
            return;
        }
        // The first press and release of a double click arrive with count 1, so clickAction has
        // already run by now.
        performDoubleClickAction();
        return;
    default:
        return;
    }
}

void WindowInteractionView::performDoubleClickAction() {
    auto window = this->window();
    if (!window) {
        return;
    }
    const auto defaults = userDefaults ? *userDefaults : platform::UserDefaults::standard();
    const auto action = defaults.stringForKey(doubleClickActionKey);
    if (!action) {
        // No stored setting means no action, and so does a value other than the three below.
        return;
    }
    if (*action == "Minimize") {
        window->performMiniaturize();
    } else if (*action == "Fill") {
        window->performFillZoom();
    } else if (*action == "Maximize") {
        window->performZoom();
    }
}

void WindowInteractionView::rightMouseDown(const Event& event) {
    (void)event;
    if (secondaryClickAction) {
        secondaryClickAction();
    }
}

void WindowInteractionView::mouseDragged(const Event& event) {
    if (event.clickCount != 1 || !clickAction || !mouseDownLocation) {
        return;
    }
    const auto location = event.locationInWindow();
    const double distance =
        std::hypot(double(location.x - mouseDownLocation->x), double(location.y - mouseDownLocation->y));
    // The distance is measured from the press, not from the last event. Moving by (2, 2) gives
    // 2.83 and is still a click; (3, 1) gives 3.16 and drags.
    if (distance > dragThreshold) {
        didDragDuringSingleClick = true;
        if (auto window = this->window()) {
            window->performWindowDrag(event);
        }
    }
}

void WindowInteractionView::mouseUp(const Event& event) {
    if (event.clickCount == 1 && !didDragDuringSingleClick) {
        if (clickAction && !pressRanSecondaryAction_) {
            clickAction();
        }
    } else {
        didDragDuringSingleClick = false;
    }
    // The press state ends with the release, whichever branch ran.
    pressRanSecondaryAction_ = false;
    mouseDownLocation.reset();
}

} // namespace vtr
