#pragma once

#include "Platform/UI/Geometry/Geometry.h"
#include "Platform/UI/Graphics/Color.h"

#include <optional>

namespace platform::ui {

/// The looks a layer-backed view records. Nothing renders them; tests and snapshots read them.
struct Layer {
    std::optional<Color> backgroundColor;
    std::optional<Color> borderColor;
    Float borderWidth = 0;
    Float cornerRadius = 0;
    bool masksToBounds = false;
    Float opacity = 1;
    std::optional<Color> shadowColor;
    Float shadowOpacity = 0;
    Float shadowRadius = 3;
    Size shadowOffset{0, -3};

    friend bool operator==(const Layer&, const Layer&) = default;
};

/// One layout constraint as it was added: recorded for inspection, never solved.
struct LayoutConstraint {
    enum class Attribute {
        notAnAttribute,
        left,
        right,
        top,
        bottom,
        leading,
        trailing,
        width,
        height,
        centerX,
        centerY
    };
    enum class Relation { lessThanOrEqual, equal, greaterThanOrEqual };

    Attribute firstAttribute = Attribute::notAnAttribute;
    Relation relation = Relation::equal;
    /// The other view's address, for identity only; null for a constant size.
    const void* secondItem = nullptr;
    Attribute secondAttribute = Attribute::notAnAttribute;
    Float multiplier = 1;
    Float constant = 0;
    float priority = 1000;

    friend bool operator==(const LayoutConstraint&, const LayoutConstraint&) = default;
};

} // namespace platform::ui
