#pragma once

#include <cmath>
#include <optional>

namespace platform::ui {

// One coordinate space for every view and window: y grows downward, and a frame's origin is its
// top-left corner in its superview (a window's content view in the window, a window on its screen).
// Lengths are points; a screen's scale turns them into device pixels.

using Float = double;

struct Point {
    Float x = 0;
    Float y = 0;

    static constexpr Point zero() { return {}; }
    friend constexpr Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
    friend constexpr Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
    friend constexpr bool operator==(Point, Point) = default;
};

struct Size {
    Float width = 0;
    Float height = 0;

    static constexpr Size zero() { return {}; }
    friend constexpr bool operator==(Size, Size) = default;
};

struct Rect {
    Point origin;
    Size size;

    static constexpr Rect zero() { return {}; }
    static constexpr Rect make(Float x, Float y, Float width, Float height) {
        return {{x, y}, {width, height}};
    }

    constexpr Float minX() const { return origin.x; }
    constexpr Float minY() const { return origin.y; }
    constexpr Float maxX() const { return origin.x + size.width; }
    constexpr Float maxY() const { return origin.y + size.height; }
    constexpr Float width() const { return size.width; }
    constexpr Float height() const { return size.height; }
    constexpr bool isEmpty() const { return size.width <= 0 || size.height <= 0; }

    /// Half-open on the far edges, so two rects that share an edge never both contain a point on it.
    constexpr bool contains(Point p) const {
        return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
    }
    constexpr Rect offsetBy(Float dx, Float dy) const { return {{origin.x + dx, origin.y + dy}, size}; }
    /// Shrinks the rect by `d` on every side (grows it for a negative `d`).
    constexpr Rect insetBy(Float dx, Float dy) const {
        return {{origin.x + dx, origin.y + dy}, {size.width - 2 * dx, size.height - 2 * dy}};
    }

    friend constexpr bool operator==(Rect, Rect) = default;
};

/// Insets by physical side.
struct EdgeInsets {
    Float top = 0;
    Float left = 0;
    Float bottom = 0;
    Float right = 0;

    friend constexpr bool operator==(EdgeInsets, EdgeInsets) = default;
};

enum class LayoutDirection { leftToRight, rightToLeft };

/// Insets by reading direction: leading is the left side in a left-to-right layout.
struct DirectionalEdgeInsets {
    Float top = 0;
    Float leading = 0;
    Float bottom = 0;
    Float trailing = 0;

    constexpr EdgeInsets resolved(LayoutDirection direction) const {
        return direction == LayoutDirection::leftToRight ? EdgeInsets{top, leading, bottom, trailing}
                                                         : EdgeInsets{top, trailing, bottom, leading};
    }
    friend constexpr bool operator==(DirectionalEdgeInsets, DirectionalEdgeInsets) = default;
};

constexpr Rect inset(Rect rect, EdgeInsets insets) {
    return {{rect.origin.x + insets.left, rect.origin.y + insets.top},
            {rect.size.width - insets.left - insets.right, rect.size.height - insets.top - insets.bottom}};
}

/// A point in a rect's own unit square: (0, 0) is the top leading corner, (1, 1) the bottom trailing.
struct UnitPoint {
    Float x = 0;
    Float y = 0;

    static constexpr UnitPoint zero() { return {0, 0}; }
    static constexpr UnitPoint center() { return {0.5, 0.5}; }
    static constexpr UnitPoint leading() { return {0, 0.5}; }
    static constexpr UnitPoint trailing() { return {1, 0.5}; }
    static constexpr UnitPoint top() { return {0.5, 0}; }
    static constexpr UnitPoint bottom() { return {0.5, 1}; }
    static constexpr UnitPoint topLeading() { return {0, 0}; }
    static constexpr UnitPoint topTrailing() { return {1, 0}; }
    static constexpr UnitPoint bottomLeading() { return {0, 1}; }
    static constexpr UnitPoint bottomTrailing() { return {1, 1}; }

    /// The point this unit point marks in `rect`, in a left-to-right layout.
    constexpr Point in(Rect rect) const {
        return {rect.origin.x + x * rect.size.width, rect.origin.y + y * rect.size.height};
    }
    friend constexpr bool operator==(UnitPoint, UnitPoint) = default;
};

enum class Axis { horizontal, vertical };

enum class Edge { top, leading, bottom, trailing };

/// A size a parent offers a child: a missing dimension leaves the child free to choose.
struct ProposedViewSize {
    std::optional<Float> width;
    std::optional<Float> height;

    static ProposedViewSize unspecified() { return {}; }
    static ProposedViewSize zero() { return {0.0, 0.0}; }
    static ProposedViewSize infinity() { return {INFINITY, INFINITY}; }
    friend bool operator==(const ProposedViewSize&, const ProposedViewSize&) = default;
};

/// The floating-point rounding rules.
enum class RoundingRule {
    toNearestOrAwayFromZero,
    toNearestOrEven,
    up,
    down,
    towardZero,
    awayFromZero,
};

/// `value` rounded to an integral value by `rule`. A value that is not finite rounds to itself.
inline Float rounded(Float value, RoundingRule rule) {
    if (!std::isfinite(value)) {
        return value;
    }
    switch (rule) {
    case RoundingRule::toNearestOrAwayFromZero:
        return std::round(value);
    case RoundingRule::toNearestOrEven:
        return std::nearbyint(value); // the default floating-point environment rounds to even
    case RoundingRule::up:
        return std::ceil(value);
    case RoundingRule::down:
        return std::floor(value);
    case RoundingRule::towardZero:
        return std::trunc(value);
    case RoundingRule::awayFromZero:
        return value < 0 ? std::floor(value) : std::ceil(value);
    }
    return value;
}

} // namespace platform::ui
