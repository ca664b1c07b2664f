#pragma once

#include "Platform/UI/Geometry/Geometry.h"

#include <memory>
#include <string>

namespace platform::ui {

/// A pointer shape, known by name (made with make_shared). `set` makes it the application's current
/// cursor; `push` and `pop` keep a stack of them on the application.
class Cursor : public std::enable_shared_from_this<Cursor> {
public:
    Cursor(std::string name, Point hotSpot = {}) : name_(std::move(name)), hotSpot_(hotSpot) {}

    const std::string& name() const { return name_; }
    Point hotSpot() const { return hotSpot_; }

    // The system cursors: one shared object each.
    static std::shared_ptr<Cursor> arrow();
    static std::shared_ptr<Cursor> iBeam();
    static std::shared_ptr<Cursor> pointingHand();
    static std::shared_ptr<Cursor> openHand();
    static std::shared_ptr<Cursor> closedHand();
    static std::shared_ptr<Cursor> crosshair();
    static std::shared_ptr<Cursor> resizeLeftRight();
    static std::shared_ptr<Cursor> resizeUpDown();
    static std::shared_ptr<Cursor> operationNotAllowed();

    /// The application's current cursor (the arrow without an application).
    static std::shared_ptr<Cursor> current();
    void set();
    void push();
    static void pop();

private:
    std::string name_;
    Point hotSpot_;
};

} // namespace platform::ui
