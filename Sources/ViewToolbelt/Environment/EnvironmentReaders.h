#pragma once

#include "Platform/UI/Declarative/Declarative.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace vtr {

using platform::ui::declarative::AnyView;

/// Builds its content from the environment value of `K`, so the content is built again whenever
/// that value changes.
template <platform::ui::declarative::EnvironmentKey K>
AnyView EnvironmentReader(std::function<AnyView(const typename K::Value&)> content) {
    return platform::ui::declarative::ViewBody(
        "EnvironmentReader", [content = std::move(content)](platform::ui::declarative::ViewContext& context) {
            return content(context.environment<K>());
        });
}

/// A length from the environment paired with the text style it is meant to scale with. This
/// platform does not scale lengths with text styles, so `value` is the environment's value as it is.
template <platform::ui::declarative::EnvironmentKey K>
struct ScaledEnvironmentMetric {
    std::optional<std::string> relativeTextStyle;
    platform::ui::Float value(platform::ui::declarative::ViewContext& context) const {
        return context.environment<K>();
    }
};

/// The insets of the device's safe area; nothing on this platform measures them, so zero unless a
/// provider above sets them.
struct DeviceSafeAreaInsetsKey {
    using Value = platform::ui::EdgeInsets;
    static Value defaultValue() { return {}; }
};

/// Publishes `insets` (kept in view state from its first evaluation) as the device safe-area
/// insets of the content.
struct DeviceSafeAreaInsetsProvider {
    platform::ui::EdgeInsets insets;
    AnyView body(AnyView content) const;
};

inline AnyView providingDeviceSafeAreaInsets(AnyView view, platform::ui::EdgeInsets insets) {
    return view.modifier(DeviceSafeAreaInsetsProvider{insets});
}

/// Defers `build` until the view is evaluated, and calls it on every evaluation.
AnyView LazyView(std::function<AnyView()> build);

/// A link that shows `label` and, once activated, `destination`.
AnyView NavigationLink(AnyView destination, AnyView label);

/// A link whose destination is built only when it is shown, never when the link is.
inline AnyView LazyNavigationLink(std::function<AnyView()> destination, AnyView label) {
    return NavigationLink(LazyView(std::move(destination)), std::move(label));
}

} // namespace vtr
