#pragma once

#include "Platform/UI/Declarative/Gestures/Gesture.h"

#include <cmath>

namespace vtr {

/// What a drag reports at each change and at its end, as the cores of the draggable views read it:
/// the tree's drag value (location, translation, predicted end location and translation).
using DragValue = platform::ui::declarative::DragGestureValue;

/// Every coordinate the cores read is finite; they ignore a value that is not.
inline bool isFinite(const DragValue& value) {
    for (const double v :
         {value.location.x, value.location.y, value.translation.width, value.translation.height,
          value.predictedEndLocation.x, value.predictedEndLocation.y, value.predictedEndTranslation.width,
          value.predictedEndTranslation.height}) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    return true;
}

/// A drag value from its four parts, for callers that feed a core directly.
inline DragValue makeDragValue(platform::ui::Point location, platform::ui::Size translation,
                               platform::ui::Point predictedEndLocation,
                               platform::ui::Size predictedEndTranslation) {
    DragValue value;
    value.location = location;
    value.translation = translation;
    value.predictedEndLocation = predictedEndLocation;
    value.predictedEndTranslation = predictedEndTranslation;
    return value;
}

} // namespace vtr
