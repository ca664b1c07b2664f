#pragma once

#include "Platform/Foundation/Hasher.h"

#include <cstddef>

namespace vtr {

/// Geometry values with floating-point equality (a NaN field makes a value unequal to itself);
/// the hasher feeds -0.0 as 0.0, so values that compare equal hash alike.
struct HashableSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const HashableSize&, const HashableSize&) = default;
    std::size_t hashValue() const { return platform::hashValues(width, height); }
};

struct HashablePoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const HashablePoint&, const HashablePoint&) = default;
    std::size_t hashValue() const { return platform::hashValues(x, y); }
};

struct HashableRect {
    HashablePoint origin;
    HashableSize size;
    friend bool operator==(const HashableRect&, const HashableRect&) = default;
    std::size_t hashValue() const { return platform::hashValues(origin, size); }
};

/// The ten coefficients of a cubic Bézier timing function.
template <typename T>
struct BezierFunction {
    T x1{}, x2{}, y1{}, y2{}, cx{}, cy{}, bx{}, by{}, ax{}, ay{};
    friend bool operator==(const BezierFunction&, const BezierFunction&) = default;
    std::size_t hashValue() const { return platform::hashValues(x1, x2, y1, y2, cx, cy, bx, by, ax, ay); }
};

} // namespace vtr
