#pragma once

#include "Platform/UI/Geometry/Geometry.h"

#include <cmath>

namespace vtr {

/// What a drag reports at each change and at its end, as the cores of the draggable views read it:
/// the pointer's location, its translation from the start, and where a flick would carry it.
struct DragValue {
    platform::ui::Point location;
    platform::ui::Size translation;
    platform::ui::Point predictedEndLocation;
    platform::ui::Size predictedEndTranslation;

    /// Every coordinate is finite; the cores ignore a value that is not.
    bool isFinite() const {
        for (const double v :
             {location.x, location.y, translation.width, translation.height, predictedEndLocation.x,
              predictedEndLocation.y, predictedEndTranslation.width, predictedEndTranslation.height}) {
            if (!std::isfinite(v)) {
                return false;
            }
        }
        return true;
    }
};

} // namespace vtr
