/*
 * Decides for each wheel event whether the base class scrolls or the next responder gets it.
 */
#include "AppKitToolbelt/PlatformAgnosticViews.h"

namespace vtr {

void PlatformAgnosticScrollView::scrollWheel(const platform::ui::Event& event) {
    if (isScrollEnabled) {
        ScrollView::scrollWheel(event);
    } else if (auto next = nextResponder()) {
        next->scrollWheel(event);
    }
}

} // namespace vtr
