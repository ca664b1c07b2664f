#pragma once

#include "Platform/UI/Geometry/Geometry.h"

#include <variant>

namespace vtr {

/// A curve that maps progress in [0, 1] to a value, for easing along a path: the named timing
/// curves, circular easing, or a cubic Bézier from (0, 0) to (1, 1) through two control points.
class UnitCurve {
public:
    static UnitCurve linear() { return UnitCurve(Kind::linear); }
    /// The Bézier curves (0.42, 0), (1, 1); (0, 0), (0.58, 1); (0.42, 0), (0.58, 1).
    static UnitCurve easeIn() { return bezier({0.42, 0}, {1, 1}); }
    static UnitCurve easeOut() { return bezier({0, 0}, {0.58, 1}); }
    static UnitCurve easeInOut() { return bezier({0.42, 0}, {0.58, 1}); }
    /// Quarter circles: 1 − √(1 − x²), √(1 − (1 − x)²), and the two halves joined at 0.5.
    static UnitCurve circularEaseIn() { return UnitCurve(Kind::circularEaseIn); }
    static UnitCurve circularEaseOut() { return UnitCurve(Kind::circularEaseOut); }
    static UnitCurve circularEaseInOut() { return UnitCurve(Kind::circularEaseInOut); }
    /// The control points' x values are clamped to [0, 1], so that the curve is a function of x.
    static UnitCurve bezier(platform::ui::UnitPoint startControlPoint,
                            platform::ui::UnitPoint endControlPoint);

    /// The curve's value at `progress`, which is clamped to [0, 1].
    double value(double progress) const;

    friend bool operator==(const UnitCurve&, const UnitCurve&) = default;

private:
    enum class Kind { linear, circularEaseIn, circularEaseOut, circularEaseInOut, bezier };
    explicit UnitCurve(Kind kind) : kind_(kind) {}

    Kind kind_;
    platform::ui::UnitPoint start_;
    platform::ui::UnitPoint end_;
};

} // namespace vtr
