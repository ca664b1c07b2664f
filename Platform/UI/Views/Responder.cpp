/*
 * Passes an event along a chain of responders until one handles it. The entry point is `dispatch`,
 * which turns the event's type into a call of the matching virtual handler, so an override in a
 * subclass is reached first. A base handler does nothing but call the same handler on the next
 * responder, and the event ends silently where no next responder is left. The chain must not loop
 * back on itself, since the forwarding calls would then never return.
 */
#include "Platform/UI/Views/Responder.h"

#include "Platform/UI/Events/Event.h"

namespace platform::ui {

// `next` is a strong pointer locked from the weak link, so the next responder stays alive until
// its handler returns, even if the handler drops other references to it.
#define PLATFORM_UI_FORWARD(handler)                                                                         \
    void Responder::handler(const Event& event) {                                                            \
        if (auto next = nextResponder()) {                                                                   \
            next->handler(event);                                                                            \
        }                                                                                                    \
    }
PLATFORM_UI_FORWARD(mouseDown)
PLATFORM_UI_FORWARD(mouseDragged)
PLATFORM_UI_FORWARD(mouseUp)
PLATFORM_UI_FORWARD(rightMouseDown)
PLATFORM_UI_FORWARD(rightMouseDragged)
PLATFORM_UI_FORWARD(rightMouseUp)
PLATFORM_UI_FORWARD(otherMouseDown)
PLATFORM_UI_FORWARD(otherMouseDragged)
PLATFORM_UI_FORWARD(otherMouseUp)
PLATFORM_UI_FORWARD(mouseMoved)
PLATFORM_UI_FORWARD(mouseEntered)
PLATFORM_UI_FORWARD(mouseExited)
PLATFORM_UI_FORWARD(scrollWheel)
PLATFORM_UI_FORWARD(keyDown)
PLATFORM_UI_FORWARD(keyUp)
PLATFORM_UI_FORWARD(flagsChanged)
PLATFORM_UI_FORWARD(magnify)
#undef PLATFORM_UI_FORWARD

void Responder::dispatch(const Event& event) {
    using Type = Event::Type;
    // There is no default case: a type without a case here falls out of the switch and reaches no
    // handler.
    switch (event.type()) {
    case Type::leftMouseDown:
        return mouseDown(event);
    case Type::leftMouseUp:
        return mouseUp(event);
    case Type::leftMouseDragged:
        return mouseDragged(event);
    case Type::rightMouseDown:
        return rightMouseDown(event);
    case Type::rightMouseUp:
        return rightMouseUp(event);
    case Type::rightMouseDragged:
        return rightMouseDragged(event);
    case Type::otherMouseDown:
        return otherMouseDown(event);
    case Type::otherMouseUp:
        return otherMouseUp(event);
    case Type::otherMouseDragged:
        return otherMouseDragged(event);
    case Type::mouseMoved:
        return mouseMoved(event);
    case Type::mouseEntered:
        return mouseEntered(event);
    case Type::mouseExited:
        return mouseExited(event);
    case Type::scrollWheel:
        return scrollWheel(event);
    case Type::keyDown:
        return keyDown(event);
    case Type::keyUp:
        return keyUp(event);
    case Type::flagsChanged:
        return flagsChanged(event);
    case Type::magnify:
        return magnify(event);
    }
}

} // namespace platform::ui
