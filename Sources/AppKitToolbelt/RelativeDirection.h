#pragma once

#include <optional>

namespace vtr::detail {

/// Where one rectangle lies relative to another, by raw value 0 to 3. The kit's own helper.
enum class RelativeDirection { above = 0, below = 1, left = 2, right = 3 };

/// The direction with raw value `rawValue`; none outside 0 to 3.
constexpr std::optional<RelativeDirection> relativeDirection(int rawValue) {
    if (rawValue < 0 || rawValue > 3) {
        return std::nullopt;
    }
    return static_cast<RelativeDirection>(rawValue);
}

} // namespace vtr::detail
