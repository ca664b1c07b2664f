/*
 * Creates the system cursors on demand and passes cursor changes to the application, which holds
 * the current cursor and the stack. Without an application, setting, pushing and popping do
 * nothing.
 */
#include "Platform/UI/Events/Cursor.h"

#include "Platform/UI/Application/Application.h"

namespace platform::ui {

// The static pointer is built on the first call and kept, so later calls return the same object.
// `#name` turns the identifier into the cursor's name, so `iBeam` is named "iBeam".
#define PLATFORM_UI_SYSTEM_CURSOR(name)                                                                      \
    std::shared_ptr<Cursor> Cursor::name() {                                                                 \
        static const auto cursor = std::make_shared<Cursor>(#name);                                          \
        return cursor;                                                                                       \
    }
PLATFORM_UI_SYSTEM_CURSOR(arrow)
PLATFORM_UI_SYSTEM_CURSOR(iBeam)
PLATFORM_UI_SYSTEM_CURSOR(pointingHand)
PLATFORM_UI_SYSTEM_CURSOR(openHand)
PLATFORM_UI_SYSTEM_CURSOR(closedHand)
PLATFORM_UI_SYSTEM_CURSOR(crosshair)
PLATFORM_UI_SYSTEM_CURSOR(resizeLeftRight)
PLATFORM_UI_SYSTEM_CURSOR(resizeUpDown)
PLATFORM_UI_SYSTEM_CURSOR(operationNotAllowed)
#undef PLATFORM_UI_SYSTEM_CURSOR

std::shared_ptr<Cursor> Cursor::current() {
    auto application = Application::shared();
    return application ? application->currentCursor() : arrow();
}

void Cursor::set() {
    if (auto application = Application::shared()) {
        // `shared_from_this` throws std::bad_weak_ptr unless a shared_ptr already owns this
        // cursor.
        application->setCurrentCursor(shared_from_this());
    }
}

void Cursor::push() {
    if (auto application = Application::shared()) {
        application->pushCursor(shared_from_this());
    }
}

void Cursor::pop() {
    if (auto application = Application::shared()) {
        application->popCursor();
    }
}

} // namespace platform::ui
