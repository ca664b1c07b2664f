/*
 * Answers appearance questions for views and snaps lengths to device pixels, using the screen a
 * view is on now.
 */
#include "AppKitToolbelt/Appearance.h"

#include "Platform/UI/Windows/Screen.h"
#include "Platform/UI/Windows/Window.h"

namespace vtr {

using platform::ui::Appearance;

Appearance platformAgnosticCurrent() {
    return Appearance::currentDrawing();
}

UserInterfaceStyle userInterfaceStyle(const Appearance& appearance) {
    return appearance.bestMatch({Appearance::darkAqua, Appearance::aqua}) == Appearance::darkAqua
               ? UserInterfaceStyle::dark
               : UserInterfaceStyle::light;
}

Appearance traitCollection(const platform::ui::View& view) {
    return view.effectiveAppearance();
}

platform::ui::Float roundToNextPixel(const platform::ui::View& view, platform::ui::Float length,
                                     platform::ui::RoundingRule rule) {
    platform::ui::Float scale = 1;
    if (auto window = view.window()) {
        if (auto screen = window->screen()) {
            scale = screen->backingScaleFactor();
        }
    }
    // Rounds in device pixels, then converts back: at scale 2, a length of 10.3 becomes 20.6,
    // rounds up to 21 and returns 10.5; at scale 1 it would return 11.
    return platform::ui::rounded(length * scale, rule) / scale;
}

} // namespace vtr
