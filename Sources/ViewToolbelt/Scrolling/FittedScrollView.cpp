/*
 * Sizes a scroll view from a measurement that feeds back into its own state: the content's height
 * is stored, and the next evaluation turns it into the frame height and the choice of the last
 * modifier. Both height functions compare the same pair of values, so the overflow modifier
 * applies exactly when the frame is capped. The offset reader and the bounce helper hold no state
 * and also work with other scroll views.
 */
#include "ViewToolbelt/Scrolling/FittedScrollView.h"

#include "ViewToolbelt/Modifiers/ViewHelpers.h"

#include <utility>

namespace vtr {

using namespace platform::ui::declarative;
using platform::ui::Alignment;

std::optional<Float> fittedScrollHeight(std::optional<Float> contentHeight, std::optional<Float> maxHeight) {
    if (!contentHeight) {
        return std::nullopt;
    }
    if (!maxHeight) {
        return contentHeight;
    }
    // Content of 500 under a maximum of 300 gives 300; content of 200 stays 200.
    return *maxHeight < *contentHeight ? *maxHeight : *contentHeight;
}

bool fittedScrollOverflows(std::optional<Float> contentHeight, std::optional<Float> maxHeight) {
    // Equal heights count as fitting, and an unmeasured content or a missing maximum never
    // overflows.
    return contentHeight && maxHeight && *maxHeight < *contentHeight;
}

AnyView FittedScrollView(std::optional<Float> maxHeight, std::optional<AnyViewModifier> overflowModifier,
                         AnyView content) {
    return ViewBody("FittedScrollView", [=](ViewContext& context) {
        auto contentHeight = context.state(std::optional<Float>());
        // The content is measured inside the scroll view, so the stored height is the content's
        // own and not that of the capped frame.
        auto measured = onGeometryChange<std::optional<Float>>(
            content, [](const GeometryProxy& proxy) { return std::optional<Float>(proxy.size().height); },
            contentHeight.binding());
        auto scrolled = scrollViewBounceIfNeeded(
            ScrollView(measured, platform::ui::Axis::vertical, true)
                .frame(std::nullopt, fittedScrollHeight(*contentHeight, maxHeight), Alignment::top()));
        // Always an erased modifier, so that overflowing and fitting differ only in its function.
        const AnyViewModifier last = overflowModifier && fittedScrollOverflows(*contentHeight, maxHeight)
                                         ? *overflowModifier
                                         : AnyViewModifier{[](AnyView view) { return view; }};
        return scrolled.modifier(last);
    });
}

AnyView ScrollOffsetReader(Binding<Float> offset) {
    return Color(platform::ui::Color::clear())
        .frame(0, 0)
        .onGeometryChange<Float>(
            [](const GeometryProxy& proxy) { return proxy.frame(scrollViewCoordinateSpace()).minY(); },
            [offset](const Float& y) { offset.set(y); });
}

AnyView scrollViewBounceIfNeeded(AnyView content) {
    return scrollBounceBehavior(std::move(content), "basedOnSize");
}

} // namespace vtr
