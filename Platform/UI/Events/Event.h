#pragma once

#include "Platform/Concurrency/Clock.h"
#include "Platform/UI/Geometry/Geometry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform::ui {

class Window;

/// An input event. The numbers of types and modifier bits are the platform's published values, so
/// that masks and flags written elsewhere mean the same here.
class Event {
public:
    enum class Type : std::uint32_t {
        leftMouseDown = 1,
        leftMouseUp = 2,
        rightMouseDown = 3,
        rightMouseUp = 4,
        mouseMoved = 5,
        leftMouseDragged = 6,
        rightMouseDragged = 7,
        mouseEntered = 8,
        mouseExited = 9,
        keyDown = 10,
        keyUp = 11,
        flagsChanged = 12,
        scrollWheel = 22,
        otherMouseDown = 25,
        otherMouseUp = 26,
        otherMouseDragged = 27,
        magnify = 30,
    };

    /// A set of event types: bit `1 << type` for each.
    using Mask = std::uint64_t;
    static constexpr Mask mask(Type type) { return Mask{1} << static_cast<std::uint32_t>(type); }
    static constexpr Mask anyMask = ~Mask{0};

    /// Modifier keys held during the event.
    using ModifierFlags = std::uint32_t;
    static constexpr ModifierFlags capsLock = 1u << 16;
    static constexpr ModifierFlags shift = 1u << 17;
    static constexpr ModifierFlags control = 1u << 18;
    static constexpr ModifierFlags option = 1u << 19;
    static constexpr ModifierFlags command = 1u << 20;
    static constexpr ModifierFlags numericPad = 1u << 21;
    static constexpr ModifierFlags function = 1u << 23;
    /// The flags that are independent of the device.
    static constexpr ModifierFlags deviceIndependentFlagsMask = 0xffff0000u;

    /// Where a gesture-driven scroll stands.
    enum class Phase : std::uint32_t {
        none = 0,
        began = 1,
        stationary = 2,
        changed = 4,
        ended = 8,
        cancelled = 16
    };

    Event() = default;
    Event(Type type, Point locationInWindow, const std::shared_ptr<Window>& window = nullptr)
        : type_(type), locationInWindow_(locationInWindow), window_(window) {}

    static Event mouse(Type type, Point locationInWindow, const std::shared_ptr<Window>& window,
                       int clickCount = 1) {
        Event event(type, locationInWindow, window);
        event.clickCount = clickCount;
        return event;
    }
    static Event key(Type type, std::uint16_t keyCode, std::string characters,
                     const std::shared_ptr<Window>& window = nullptr, ModifierFlags flags = 0) {
        Event event(type, {}, window);
        event.keyCode = keyCode;
        event.charactersIgnoringModifiers = characters;
        event.characters = std::move(characters);
        event.modifierFlags = flags;
        return event;
    }
    static Event scroll(Point locationInWindow, const std::shared_ptr<Window>& window, Float deltaX,
                        Float deltaY) {
        Event event(Type::scrollWheel, locationInWindow, window);
        event.scrollingDeltaX = deltaX;
        event.scrollingDeltaY = deltaY;
        return event;
    }

    Type type() const { return type_; }
    Mask typeMask() const { return mask(type_); }
    /// In the window's content space (y down, origin at the content's top left).
    Point locationInWindow() const { return locationInWindow_; }
    void setLocationInWindow(Point location) { locationInWindow_ = location; }
    std::shared_ptr<Window> window() const { return window_.lock(); }
    void setWindow(const std::shared_ptr<Window>& window) { window_ = window; }

    bool isMouseDown() const {
        return type_ == Type::leftMouseDown || type_ == Type::rightMouseDown || type_ == Type::otherMouseDown;
    }
    bool isMouseDragged() const {
        return type_ == Type::leftMouseDragged || type_ == Type::rightMouseDragged ||
               type_ == Type::otherMouseDragged;
    }
    bool isMouseUp() const {
        return type_ == Type::leftMouseUp || type_ == Type::rightMouseUp || type_ == Type::otherMouseUp;
    }

    ModifierFlags modifierFlags = 0;
    Clock::Instant timestamp{};
    // Keys.
    std::uint16_t keyCode = 0;
    std::string characters;
    std::string charactersIgnoringModifiers;
    bool isARepeat = false;
    // Mouse.
    int clickCount = 0;
    int buttonNumber = 0;
    /// Where the platform expects a drag to come to rest, in the window's content space; a test
    /// may state it, else a drag gesture predicts it from the pointer's velocity.
    std::optional<Point> predictedEndLocationInWindow;
    // Scrolling: a positive delta moves the content down or right, toward its start.
    Float scrollingDeltaX = 0;
    Float scrollingDeltaY = 0;
    bool hasPreciseScrollingDeltas = false;
    Phase phase = Phase::none;
    Phase momentumPhase = Phase::none;
    // Magnification.
    Float magnification = 0;

private:
    Type type_ = Type::mouseMoved;
    Point locationInWindow_;
    std::weak_ptr<Window> window_;
};

} // namespace platform::ui
