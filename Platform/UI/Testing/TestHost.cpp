/*
 * Drives a user interface from a test: mounts the view tree in a window, turns calls into input
 * events and runs the queue after them. The mouse, scroll and key helpers build an event and hand
 * it to send, which stamps and delivers it. Drags and taps are built from those helpers, so each
 * step of a gesture is handled before the next begins.
 */
#include "Platform/UI/Testing/TestHost.h"

#include "Platform/UI/Events/Cursor.h"

#include <algorithm>

namespace platform::ui::testing {

// Members are built in declaration order: the clock must come first because the application and
// the driver are made from it.
TestHost::TestHost(declarative::AnyView root, Size size)
    : application(Application::make(clock)), driver(clock), window(Window::make({{}, size})),
      hostingView(declarative::HostingView::make(std::move(root), {{}, size})) {
    window->setContentView(hostingView);
    window->orderFront();
    settle();
}

TestHost::~TestHost() {
    // View and window are let go before the last settle, so that work queued by their teardown
    // runs while the application, driver and clock still exist.
    hostingView.reset();
    window->close();
    window.reset();
    settle();
}

void TestHost::resize(Size size) {
    window->setFrame({window->frame().origin, size});
    hostingView->setFrameSize(size);
    hostingView->sizeDidChange();
    settle();
}

bool TestHost::press(const Any& tag) {
    declarative::Node* node = find(tag);
    // A missing node and one that performs no action both give false, without settling.
    if (!node || !node->performPrimaryAction()) {
        return false;
    }
    settle();
    return true;
}

std::shared_ptr<declarative::SheetWindow> TestHost::sheet() {
    return std::dynamic_pointer_cast<declarative::SheetWindow>(window->attachedSheet());
}

bool TestHost::dismissSheetAsUser() {
    auto shown = sheet();
    if (!shown) {
        return false;
    }
    shown->performClose();
    settle();
    return true;
}

std::string TestHost::dump() {
    std::string out;
    for (const auto& child : graph().root().snapshot().children) {
        out += child.dump();
    }
    return out;
}

void TestHost::send(Event event) {
    if (!event.window()) {
        event.setWindow(window);
    }
    // Replaces any timestamp the caller set, so event times agree with the manual clock.
    event.timestamp = clock.now();
    application->sendEvent(std::move(event));
    settle();
}

void TestHost::mouseDown(Point point, int clickCount) {
    send(Event::mouse(Event::Type::leftMouseDown, point, window, clickCount));
}

void TestHost::mouseDragged(Point point) {
    send(Event::mouse(Event::Type::leftMouseDragged, point, window));
}

void TestHost::mouseUp(Point point, int clickCount, std::optional<Point> predictedEnd) {
    auto event = Event::mouse(Event::Type::leftMouseUp, point, window, clickCount);
    event.predictedEndLocationInWindow = predictedEnd;
    send(std::move(event));
}

void TestHost::drag(Point from, Point to, int steps, Clock::Duration stepDuration,
                    std::optional<Point> predictedEnd) {
    mouseDown(from);
    // At least one move is sent, which also keeps the divisor below from being zero.
    steps = std::max(steps, 1);
    for (int i = 1; i <= steps; ++i) {
        // The clock moves before each drag event, so the first move comes one step after the
        // press. From (0, 0) to (100, 0) in 4 steps the moves land at x 25, 50, 75 and 100.
        advance(stepDuration);
        const double f = double(i) / steps;
        mouseDragged({from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
    }
    mouseUp(to, 1, predictedEnd);
}

void TestHost::tap(Point point, int count) {
    // The click count rises with each click: a count of 2 sends down 1, up 1, down 2, up 2.
    for (int i = 1; i <= count; ++i) {
        mouseDown(point, i);
        mouseUp(point, i);
    }
}

void TestHost::hover(Point point) {
    send(Event::mouse(Event::Type::mouseMoved, point, window, 0));
}

void TestHost::scroll(Point point, Float deltaX, Float deltaY) {
    send(Event::scroll(point, window, deltaX, deltaY));
}

void TestHost::key(std::uint16_t keyCode, std::string characters, bool down, Event::ModifierFlags flags) {
    send(Event::key(down ? Event::Type::keyDown : Event::Type::keyUp, keyCode, std::move(characters), window,
                    flags));
}

std::vector<std::string> TestHost::cursorsSet() const {
    std::vector<std::string> names;
    for (const auto& cursor : application->cursorsSet()) {
        // A null cursor becomes an empty name, so positions still match the application's list.
        names.push_back(cursor ? cursor->name() : "");
    }
    return names;
}

} // namespace platform::ui::testing
