/*
 * Builds views that postpone work or depend on state: safe-area insets published from view state,
 * content built at evaluation, and a link that reveals its destination.
 */
#include "ViewToolbelt/Environment/EnvironmentReaders.h"

namespace vtr {

namespace ui = platform::ui::declarative;

AnyView DeviceSafeAreaInsetsProvider::body(AnyView content) const {
    const auto initial = insets;
    return ui::ViewBody("DeviceSafeAreaInsetsProvider", [content, initial](ui::ViewContext& context) {
        auto insets = context.state(initial);
        return content.background(AnyView()).environment<DeviceSafeAreaInsetsKey>(*insets);
    });
}

AnyView LazyView(std::function<AnyView()> build) {
    return ui::ViewBody("LazyView", [build = std::move(build)](ui::ViewContext&) { return build(); });
}

AnyView NavigationLink(AnyView destination, AnyView label) {
    return ui::ViewBody("NavigationLink", [destination, label](ui::ViewContext& context) {
        // Nothing here sets this back to false, so once pressed, the destination stays beside the
        // button.
        auto active = context.state(false);
        return ui::Group({ui::Button(label, [active] { active.set(true); }), ui::when(*active, destination)});
    });
}

} // namespace vtr
