/*
 * Turns on layer backing at construction, so the colour is applied as a layer background.
 */
#include "NSUIToolbelt/SmallViews.h"

namespace vtr {

ColorView::ColorView(platform::ui::Rect frame) : View(frame) {
    setWantsLayer(true);
}

void ColorView::updateLayer() {
    View::updateLayer();
    if (auto* backing = layer()) {
        backing->backgroundColor = color;
    }
}

} // namespace vtr
