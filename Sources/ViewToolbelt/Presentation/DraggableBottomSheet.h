#pragma once

#include "ViewToolbelt/Presentation/DragValue.h"

#include "Platform/UI/Declarative/Declarative.h"
#include "Platform/UI/Graphics/Color.h"

#include <functional>
#include <optional>
#include <string>

namespace vtr {

namespace declarative = platform::ui::declarative;
using platform::ui::Float;

/// How a bottom sheet looks for a container height and a displayed height.
struct DraggableBottomSheetAppearance {
    struct Indicator {
        Float width = 36;
        Float height = 4;
        Float topPadding = 6;
        friend bool operator==(const Indicator&, const Indicator&) = default;
    };
    /// None while the sheet is at its maximum height.
    std::optional<Indicator> indicator;
    Float cornerRadius = 24;
    double shadowOpacity = 0.2;
    Float shadowRadius = 8;
    platform::ui::Size shadowOffset{0, -2};
    /// At the maximum the background reaches through every safe area.
    bool backgroundIgnoresSafeArea = false;
    Float contentBottomPadding = 16;

    /// The spring of the translation, the committed height and the full-height flag.
    static declarative::Animation spring() { return declarative::Animation::spring(0.3, 0.85, 0.25); }
    std::string description() const;
    friend bool operator==(const DraggableBottomSheetAppearance&,
                           const DraggableBottomSheetAppearance&) = default;
};

/// The decisions of a draggable bottom sheet, without the platform: the displayed height, the
/// drag's effect on `isDragging`, and where a release settles (or that it dismisses). Effects go
/// through the bindings and `dismiss`. H is the container's height.
struct DraggableBottomSheetCore {
    static constexpr Float dragMinimumDistance = 20;

    std::optional<Float> minHeight;
    Float idealHeight = 0;
    std::optional<Float> maxHeight;
    Float velocityThreshold = 0;
    /// The live drag's vertical translation (gesture state: 0 at rest).
    declarative::Binding<Float> dragGestureTranslation;
    declarative::Binding<Float> currentHeight;
    declarative::Binding<Float> currentDragOffset;
    declarative::Binding<bool> isDragging;
    std::function<void()> dismiss;

    Float lower() const { return minHeight.value_or(0); }
    Float upper(Float containerHeight) const { return maxHeight.value_or(containerHeight); }
    /// The committed height less `translation`, clamped to the stops only when lower < upper.
    Float sheetHeight(Float translation, Float containerHeight) const;
    bool isAtMaxHeight(Float containerHeight) const;
    DraggableBottomSheetAppearance appearance(Float containerHeight, bool shouldHaveBackgroundShadow) const;

    /// Each appearance rests the sheet on its ideal height.
    void appear() const { currentHeight.set(idealHeight); }
    /// A change of the drag (its gesture-state update, then its change action).
    void dragChanged(const DragValue& value, Float containerHeight) const;
    /// The drag's end: settles or dismisses, then the gesture state returns to rest.
    void dragEnded(const DragValue& value, Float containerHeight) const;

    static bool isVertical(const DragValue& value) {
        return std::abs(value.translation.height) > std::abs(value.translation.width);
    }

private:
    void setTranslation(Float translation) const;
    void settle(Float projectedHeight, Float flick, Float containerHeight) const;
};

/// A panel at the bottom of its container that the user drags between a minimum, an ideal and a
/// maximum height. The committed height lives in the caller's binding.
struct DraggableBottomSheet {
    declarative::Binding<Float> currentHeight;
    declarative::Binding<Float> currentDragOffset;
    declarative::Binding<bool> isDragging;
    std::optional<Float> minHeight;
    Float idealHeight = 0;
    std::optional<Float> maxHeight;
    platform::ui::Color backgroundColor = platform::ui::Color::white();
    platform::ui::Color dragIndicatorColor = platform::ui::Color::grey(0.5);
    declarative::AnyView content;
    /// How the panel's drag combines with the content's gestures.
    declarative::GestureMask dragGestureMask = declarative::GestureMask::all;
    bool shouldHaveBackgroundShadow = true;
    std::function<void()> dismiss;
    Float velocityThreshold = 300;

    declarative::AnyView body(declarative::ViewContext& context) const;
};

} // namespace vtr
