#include "ViewToolbelt/Colors/UnitCurve.h"

#include <algorithm>
#include <cmath>

namespace vtr {

namespace {

// One coordinate of the cubic Bézier from 0 to 1 with control values a and b, at parameter t.
double cubic(double a, double b, double t) {
    const double u = 1 - t;
    return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
}

double circularIn(double x) {
    return 1 - std::sqrt(std::max(0.0, 1 - x * x));
}
double circularOut(double x) {
    return std::sqrt(std::max(0.0, 1 - (1 - x) * (1 - x)));
}

} // namespace

UnitCurve UnitCurve::bezier(platform::ui::UnitPoint startControlPoint,
                            platform::ui::UnitPoint endControlPoint) {
    UnitCurve curve(Kind::bezier);
    curve.start_ = {std::clamp(startControlPoint.x, 0.0, 1.0), startControlPoint.y};
    curve.end_ = {std::clamp(endControlPoint.x, 0.0, 1.0), endControlPoint.y};
    return curve;
}

double UnitCurve::value(double progress) const {
    const double x = std::isnan(progress) ? 0 : std::clamp(progress, 0.0, 1.0);
    switch (kind_) {
    case Kind::linear:
        return x;
    case Kind::circularEaseIn:
        return circularIn(x);
    case Kind::circularEaseOut:
        return circularOut(x);
    case Kind::circularEaseInOut:
        return x < 0.5 ? circularIn(2 * x) / 2 : (1 + circularOut(2 * x - 1)) / 2;
    case Kind::bezier: {
        // x(t) rises from 0 to 1 (control x values lie in [0, 1]): bisect for the t that gives x.
        double low = 0, high = 1;
        for (int i = 0; i < 64 && high - low > 1e-12; ++i) {
            const double middle = (low + high) / 2;
            (cubic(start_.x, end_.x, middle) < x ? low : high) = middle;
        }
        return cubic(start_.y, end_.y, (low + high) / 2);
    }
    }
    return x;
}

} // namespace vtr
