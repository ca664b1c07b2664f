/*
 * Turns a vertical drag on a bottom sheet into a height, a look and a stopping place. The view
 * keeps the live translation in its own state and hands it, with the caller's bindings, to a core
 * built at each evaluation. While a finger moves, the committed height stays put and the drawn
 * height is that height less the translation. On release the core commits a stop or dismisses,
 * then returns the translation to 0.
 */
#include "ViewToolbelt/Presentation/DraggableBottomSheet.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace vtr {

std::string DraggableBottomSheetAppearance::description() const {
    std::string text = indicator ? fmt::format("indicator={}x{}@{}", indicator->width, indicator->height,
                                               indicator->topPadding)
                                 : std::string("indicator=none");
    text += fmt::format(" radius={} shadow={}/{}@({},{}) ignoresSafeArea={} bottomPadding={}", cornerRadius,
                        shadowOpacity, shadowRadius, shadowOffset.width, shadowOffset.height,
                        backgroundIgnoresSafeArea, contentBottomPadding);
    const auto s = spring();
    text += fmt::format(" spring={}/{}/{}", s.response, s.dampingFraction, s.blendDuration);
    return text;
}

// Downward translations are positive and lower the sheet: with 400 committed and stops at 100 and
// 800, a translation of 50 gives 350 and one of 350 gives 100. The guard is needed because
// std::clamp is undefined when its low bound exceeds the high one.
Float DraggableBottomSheetCore::sheetHeight(Float translation, Float containerHeight) const {
    const Float height = currentHeight.get() - translation;
    const Float low = lower(), high = upper(containerHeight);
    return low < high ? std::clamp(height, low, high) : height;
}

// Reads the live translation, so the look can change in mid-drag: a sheet committed at 780 in a
// container of 800, without a maxHeight, counts as full once dragged up by 20.
bool DraggableBottomSheetCore::isAtMaxHeight(Float containerHeight) const {
    return upper(containerHeight) <= sheetHeight(dragGestureTranslation.get(), containerHeight);
}

DraggableBottomSheetAppearance DraggableBottomSheetCore::appearance(Float containerHeight,
                                                                    bool shouldHaveBackgroundShadow) const {
    DraggableBottomSheetAppearance a;
    const bool atMax = isAtMaxHeight(containerHeight);
    if (!atMax) {
        a.indicator = DraggableBottomSheetAppearance::Indicator{};
    }
    a.cornerRadius = atMax ? 0 : 24;
    a.shadowOpacity = atMax || !shouldHaveBackgroundShadow ? 0 : 0.2;
    a.backgroundIgnoresSafeArea = atMax;
    return a;
}

void DraggableBottomSheetCore::setTranslation(Float translation) const {
    // In the view the gesture state may already hold this translation; both writes are then
    // skipped, and the view's onChange passes the offset on.
    if (dragGestureTranslation.get() != translation) {
        dragGestureTranslation.set(translation);
        currentDragOffset.set(translation);
    }
}

void DraggableBottomSheetCore::dragChanged(const DragValue& value, Float containerHeight) const {
    if (!isFinite(value) || !(containerHeight > 0)) {
        return;
    }
    if (!isVertical(value)) {
        isDragging.set(false);
        return;
    }
    setTranslation(value.translation.height);
    // At full height the flag is set only if the drag is predicted to end lower, so pulling up on
    // a full sheet does not count as dragging it.
    isDragging.set(currentHeight.get() < upper(containerHeight) ||
                   value.predictedEndLocation.y > value.location.y);
}

void DraggableBottomSheetCore::dragEnded(const DragValue& value, Float containerHeight) const {
    if (isFinite(value) && containerHeight > 0 && isVertical(value)) {
        isDragging.set(false);
        // The projection uses the translation at release; the predicted end counts only in the
        // flick, where a location at 500 predicted to end at 600 gives 4 * 100 = 400, downward.
        const Float projected = sheetHeight(value.translation.height, containerHeight);
        settle(projected, 4 * (value.predictedEndLocation.y - value.location.y), containerHeight);
    }
    // Runs even for an end that was ignored above; otherwise the sheet would stay drawn at the
    // dragged height.
    setTranslation(0);
}

void DraggableBottomSheetCore::settle(Float projected, Float flick, Float containerHeight) const {
    const Float committed = currentHeight.get();
    const auto lowestStop = [&] {
        // Without minHeight the lowest stop is 0 and means dismissal; the committed height is then
        // left alone, with or without a dismiss handler.
        if (minHeight) {
            currentHeight.set(*minHeight);
        } else if (dismiss) {
            dismiss();
        }
    };
    if (velocityThreshold < std::abs(flick)) {
        // A flick moves one stop from the committed height, whatever the projection says.
        if (flick > 0) {
            // With an ideal of 400, a downward flick from 800 stops at 400, and one from 400 goes
            // on to the lowest stop.
            committed > idealHeight ? currentHeight.set(idealHeight) : lowestStop();
        } else {
            currentHeight.set(committed < idealHeight ? idealHeight : upper(containerHeight));
        }
        return;
    }
    // Ties go to the higher stop: with stops at 0, 400 and 800, a projection of 200 settles at 400
    // and one of 600 at 800.
    const Float dLow = std::abs(projected - lower());
    const Float dIdeal = std::abs(projected - idealHeight);
    const Float dUp = std::abs(projected - upper(containerHeight));
    if (dLow < dIdeal) {
        lowestStop();
    } else {
        currentHeight.set(dIdeal < dUp ? idealHeight : upper(containerHeight));
    }
}

declarative::AnyView DraggableBottomSheet::body(declarative::ViewContext& context) const {
    const auto translation = context.state(Float(0));
    // The gesture state and the core's binding share one state, so the gesture's updates and the
    // core's writes move the same value.
    const declarative::GestureState<Float> gestureTranslation(translation, 0);
    const DraggableBottomSheetCore core{
        minHeight,         idealHeight, maxHeight, velocityThreshold, translation.binding(), currentHeight,
        currentDragOffset, isDragging,  dismiss};
    const auto self = *this;
    return declarative::GeometryReader(
               [self, core, gestureTranslation](const declarative::GeometryProxy& geometry) {
                   const Float h = geometry.size().height;
                   const auto a = core.appearance(h, self.shouldHaveBackgroundShadow);
                   declarative::AnyView indicator;
                   if (a.indicator) {
                       indicator = declarative::Color(self.dragIndicatorColor)
                                       .trait("shape", std::string("capsule(continuous)"))
                                       .frame(a.indicator->width, a.indicator->height)
                                       .padding(platform::ui::EdgeInsets{a.indicator->topPadding, 0, 0, 0});
                   }
                   auto panel =
                       declarative::Color(self.backgroundColor)
                           .trait("shape", fmt::format("roundedRectangle({}, continuous)", a.cornerRadius));
                   if (a.backgroundIgnoresSafeArea) {
                       panel = panel.ignoresSafeArea();
                   }
                   const auto spring = DraggableBottomSheetAppearance::spring();
                   const auto drag =
                       declarative::DragGesture(DraggableBottomSheetCore::dragMinimumDistance,
                                                declarative::CoordinateSpace::local())
                           .updating<Float>(gestureTranslation,
                                            [](const DragValue& value, Float& t) {
                                                if (isFinite(value) &&
                                                    DraggableBottomSheetCore::isVertical(value)) {
                                                    t = value.translation.height;
                                                }
                                            })
                           .onChanged([core, h](const DragValue& value) { core.dragChanged(value, h); })
                           .onEnded([core, h](const DragValue& value) { core.dragEnded(value, h); });
                   // The order of the frames matters: the panel is drawn behind the inner frame,
                   // which has the sheet's height, and the outer frame then stands both at the
                   // bottom of the container. With the background after the outer frame the panel
                   // would fill the container.
                   auto sheet =
                       declarative::VStack(
                           {self.content.padding(platform::ui::EdgeInsets{0, 0, a.contentBottomPadding, 0})})
                           .overlay(indicator, platform::ui::Alignment::top())
                           .frame(std::nullopt, core.sheetHeight(core.dragGestureTranslation.get(), h))
                           .background(panel)
                           .frame(std::nullopt, h, platform::ui::Alignment::bottom())
                           .animation(spring, platform::Any(core.dragGestureTranslation.get()))
                           .animation(spring, platform::Any(core.currentHeight.get()))
                           .animation(spring, platform::Any(core.isAtMaxHeight(h)))
                           .trait("bottomSheet", a.description())
                           .trait("dragGesture", fmt::format("minimumDistance={} space=local simultaneous",
                                                             DraggableBottomSheetCore::dragMinimumDistance));
                   return declarative::simultaneousGesture(sheet, drag, self.dragGestureMask);
               })
        .trait("ignoresSafeAreaEdges", std::string("bottom"))
        .onAppear([core] { core.appear(); })
        .onChange<Float>(*translation,
                         [offset = currentDragOffset](const Float&, const Float& now) { offset.set(now); });
}

} // namespace vtr
