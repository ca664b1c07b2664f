/*
 * Two input helpers. The pass-through view claims a hit only while the application's current event
 * is a scroll, so a click at the same point falls through, and the scroll it then receives is
 * forwarded to the enclosing scroll view. OnPressDown reduces a gesture's pressing reports to one
 * call per press.
 */
#include "ViewToolbelt/Input/InteractionPassthrough.h"

#include "Platform/UI/Application/Application.h"
#include "Platform/UI/Events/Event.h"
#include "Platform/UI/Views/ScrollView.h"

#include <limits>

namespace vtr {

namespace ui = platform::ui;
namespace declarative = platform::ui::declarative;

std::shared_ptr<ui::View> InteractionPassthroughView::hitTest(ui::Point point) {
    if (!ignoredInteractions.contains(ViewInteractions::scrollWheel())) {
        return nullptr;
    }
    // `point` is in the superview's space: the bounds test needs it in the view's own.
    if (!bounds().contains(point - frame().origin)) {
        return nullptr;
    }
    // Hit testing is given just a point, so the kind of interaction has to come from the
    // application's current event; without one the hit passes through.
    auto application = ui::Application::shared();
    const auto& event = application ? application->currentEvent() : std::nullopt;
    if (!event || event->type() != ui::Event::Type::scrollWheel) {
        return nullptr;
    }
    return std::static_pointer_cast<ui::View>(shared_from_this());
}

void InteractionPassthroughView::scrollWheel(const ui::Event& event) {
    if (!ignoredInteractions.contains(ViewInteractions::scrollWheel())) {
        return View::scrollWheel(event);
    }
    if (auto scrollView = enclosingScrollView()) {
        scrollView->scrollWheel(event);
    }
}

declarative::AnyView OnPressDown::body(const declarative::AnyView& content) const {
    const auto onDown = this->onDown;
    return declarative::ViewBody("OnPressDown", [onDown, content](declarative::ViewContext& context) {
        // Remembers that the current press was reported. It is set before onDown runs and cleared
        // on release, so repeated pressing reports cause a single call.
        auto fired = context.state(false);
        return declarative::onLongPressGesture(
            content, 0, std::numeric_limits<ui::Float>::infinity(),
            [fired, onDown](bool pressing) {
                if (!pressing) {
                    fired.set(false);
                } else if (!*fired) {
                    fired.set(true);
                    if (onDown) {
                        onDown();
                    }
                }
            },
            [] {});
    });
}

} // namespace vtr
