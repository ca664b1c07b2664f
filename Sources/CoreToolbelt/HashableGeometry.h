#pragma once

#include "CoreToolbelt/Hashing.h"

#include <cstddef>

namespace vtr {

namespace detail {
/// -0.0 and 0.0 are equal, so they must hash alike.
inline double hashableZero(double v) {
    return v == 0 ? 0.0 : v;
}
} // namespace detail

/// Geometry values with floating-point equality (a NaN field makes a value unequal to itself).
struct HashableSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const HashableSize&, const HashableSize&) = default;
    std::size_t hashValue() const {
        return hashValues(detail::hashableZero(width), detail::hashableZero(height));
    }
};

struct HashablePoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const HashablePoint&, const HashablePoint&) = default;
    std::size_t hashValue() const { return hashValues(detail::hashableZero(x), detail::hashableZero(y)); }
};

struct HashableRect {
    HashablePoint origin;
    HashableSize size;
    friend bool operator==(const HashableRect&, const HashableRect&) = default;
    std::size_t hashValue() const { return hashValues(origin, size); }
};

/// The ten coefficients of a cubic Bézier timing function.
template <typename T>
struct BezierFunction {
    T x1{}, x2{}, y1{}, y2{}, cx{}, cy{}, bx{}, by{}, ax{}, ay{};
    friend bool operator==(const BezierFunction&, const BezierFunction&) = default;
    std::size_t hashValue() const {
        return hashValues(detail::hashableZero(x1), detail::hashableZero(x2), detail::hashableZero(y1),
                          detail::hashableZero(y2), detail::hashableZero(cx), detail::hashableZero(cy),
                          detail::hashableZero(bx), detail::hashableZero(by), detail::hashableZero(ax),
                          detail::hashableZero(ay));
    }
};

} // namespace vtr
