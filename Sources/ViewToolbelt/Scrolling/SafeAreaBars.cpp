/*
 * Attaches a bar to an edge of the content through a safe-area inset, whatever the system version.
 * The version check decides whether the bar also carries the safe-area trait and the colour scheme
 * override, and which side of the final choice holds the result.
 */
#include "ViewToolbelt/Scrolling/SafeAreaBars.h"

#include "Platform/Foundation/OperatingSystemVersion.h"

#include <cmath>

namespace vtr {

using namespace platform::ui::declarative;

AnyView safeAreaBarIfAvailable(AnyView content, platform::ui::Edge edge,
                               platform::ui::HorizontalAlignment alignment,
                               std::optional<platform::ui::Float> spacing, bool forceSystemColorScheme,
                               AnyView bar) {
    return ViewBody("SafeAreaBarIfAvailableViewModifier", [=](ViewContext& context) {
        // Read around the content, outside the bar, so that the override below can hand this
        // scheme to the bar.
        const ColorScheme colorScheme = context.environment<ColorSchemeKey>();
        // Stretching to the full width gives the horizontal alignment room to act.
        auto aligned = [alignment](AnyView view) {
            return view.frame(AnyView::FrameBounds{
                .maxWidth = INFINITY, .alignment = {alignment, platform::ui::VerticalAlignment::center()}});
        };
        const bool hasBars = platform::ProcessInfo::isOperatingSystemAtLeast({26, 0, 0});
        AnyView barView;
        if (hasBars) {
            barView = aligned(bar.transformEnvironment<ColorSchemeKey>([forceSystemColorScheme,
                                                                        colorScheme](ColorScheme& scheme) {
                          if (forceSystemColorScheme) {
                              scheme = colorScheme;
                          }
                      })).trait("safeAreaBar", true);
        } else {
            barView = aligned(bar);
        }
        // The side not chosen gets an empty view, and a missing spacing counts as zero.
        return either(hasBars,
                      hasBars ? content.safeAreaInset(edge, barView, spacing.value_or(0)) : AnyView(),
                      hasBars ? AnyView() : content.safeAreaInset(edge, barView, spacing.value_or(0)));
    });
}

} // namespace vtr
