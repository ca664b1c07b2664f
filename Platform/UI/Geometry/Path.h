#pragma once

#include "Platform/UI/Geometry/Geometry.h"

#include <vector>

namespace platform::ui {

/// An outline as a list of the rectangles added to it, in order (nothing is drawn; shapes record
/// their paths).
struct Path {
    std::vector<Rect> rects;

    void addRect(Rect rect) { rects.push_back(rect); }
    bool isEmpty() const { return rects.empty(); }
    friend bool operator==(const Path&, const Path&) = default;
};

/// `rect` with a non-negative size: a negative width or height moves the origin instead.
constexpr Rect standardized(Rect rect) {
    if (rect.size.width < 0) {
        rect.origin.x += rect.size.width, rect.size.width = -rect.size.width;
    }
    if (rect.size.height < 0) {
        rect.origin.y += rect.size.height, rect.size.height = -rect.size.height;
    }
    return rect;
}

} // namespace platform::ui
