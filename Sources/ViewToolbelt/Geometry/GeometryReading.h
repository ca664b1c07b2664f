#pragma once

#include "Platform/UI/Declarative/Declarative.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace vtr {

using platform::ui::Float;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::Size;
using platform::ui::declarative::AnyView;

/// Feeds hash values one by one. Optional members go in as a 0 marker when absent or a 1 marker and
/// the number when present, −0 as +0, so that equal values hash alike.
class MemberHasher {
public:
    MemberHasher& marker(std::size_t value);
    MemberHasher& number(Float value);
    MemberHasher& optional(std::optional<Float> value) {
        return value ? marker(1).number(*value) : marker(0);
    }
    std::size_t value() const { return seed_; }

private:
    std::size_t seed_ = 0;
};

/// Bounds on a view's size, each dimension optional.
struct SizeConstraints {
    struct Constraint {
        std::optional<Float> width;
        std::optional<Float> height;
        void hash(MemberHasher& hasher) const { hasher.optional(width).optional(height); }
        friend bool operator==(const Constraint&, const Constraint&) = default;
    };
    std::optional<Constraint> min;
    std::optional<Constraint> max;

    std::size_t hash() const;
    friend bool operator==(const SizeConstraints&, const SizeConstraints&) = default;
};

/// Distances from a view's top and bottom edges.
struct VerticalInsets {
    Float top = 0;
    Float bottom = 0;
    friend bool operator==(const VerticalInsets&, const VerticalInsets&) = default;
};

/// A corner of a rectangle.
enum class RectCorner { topLeft, topRight, bottomLeft, bottomRight };
inline constexpr std::array<RectCorner, 4> allRectCorners{RectCorner::topLeft, RectCorner::topRight,
                                                          RectCorner::bottomLeft, RectCorner::bottomRight};

/// An edge of a rectangle with a distance and a point.
struct EdgeDistanceAndPosition {
    Float distance = 0;
    Point position;
    platform::ui::Edge edge = platform::ui::Edge::top;
};

/// Calls `onChange` with `view`'s frame in `space` after each layout that changes it. Where readers
/// nest below one observer, the first in tree order wins; unread, the frame is zero.
AnyView readFrame(AnyView view, platform::ui::declarative::CoordinateSpace space,
                  std::function<void(Rect)> onChange);
/// Calls `onChange` with `view`'s size, measured behind it ignoring every safe area, after each
/// layout that changes it.
AnyView readSizeIgnoringSafeArea(AnyView view, std::function<void(Size)> onChange);

/// As tall as the content's ideal height at `width` (any width when none), the content at the top.
struct SizeToFitVerticallyFixedWidth {
    std::optional<Float> width;
    AnyView body(AnyView content) const;
};

/// As tall as the content and as wide as its last measured width, never narrower than
/// `minimumWidth`; before a measurement wider than that, capped at `maxWidth`. Narrower measurements
/// come from transient layouts and are ignored.
struct SizeToFitVerticallyMaxWidth {
    static constexpr Float minimumWidth = 44;
    std::optional<Float> maxWidth;
    AnyView body(AnyView content) const;
};

/// Names a coordinate space that descendants can read frames in.
struct CoordinateSpaceModifier {
    std::string space;
    AnyView body(AnyView content) const;
};

/// Moves the drawing and the hit area by (x, y) without moving the view in its layout. The hit
/// area's x is mirrored right to left, where the drawing is mirrored already.
struct LayoutInvariantOffsetModifier {
    Float x = 0;
    Float y = 0;
    AnyView body(AnyView content) const;
};

inline AnyView sizeToFitVertically(AnyView view, std::optional<Float> maxWidth) {
    return view.modifier(SizeToFitVerticallyMaxWidth{maxWidth});
}
inline AnyView sizeToFitVerticallyWithWidth(AnyView view, std::optional<Float> width) {
    return view.modifier(SizeToFitVerticallyFixedWidth{width});
}
inline AnyView coordinateSpace(AnyView view, std::string name) {
    return view.modifier(CoordinateSpaceModifier{std::move(name)});
}
inline AnyView layoutInvariantOffset(AnyView view, Float x, Float y) {
    return view.modifier(LayoutInvariantOffsetModifier{x, y});
}

} // namespace vtr
