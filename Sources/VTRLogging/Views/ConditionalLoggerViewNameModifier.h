#pragma once

#include "CoreToolbelt/SourceLocation.h"
#include "ViewToolbelt/TypeErasers/TypeErasers.h"

#include "Platform/UI/Declarative/Declarative.h"

#include <functional>
#include <optional>
#include <string>

namespace vtr {

/// Applies a diagnostics modifier to a named view when a hook is installed: the hook is called
/// once per evaluation with the view's name, where it was named and the console flag, and its
/// modifier is applied to the content. Without a hook the content is shown unchanged (the other
/// branch of one conditional).
struct ConditionalLoggerViewNameModifier {
    using Hook = std::function<AnyViewModifier(const std::string& viewName,
                                               const SourceLocation& sourceLocation, bool logToConsole)>;

    std::optional<Hook> modifier;
    std::string viewName;
    SourceLocation sourceLocation;
    bool logToConsole = false;

    platform::ui::declarative::AnyView body(platform::ui::declarative::AnyView content) const {
        if (!modifier) {
            return platform::ui::declarative::either(false, platform::ui::declarative::AnyView(), content);
        }
        return platform::ui::declarative::either(
            true, (*modifier)(viewName, sourceLocation, logToConsole).body(content),
            platform::ui::declarative::AnyView());
    }
};

/// A view that offers a second view of itself for measurement.
template <typename V>
concept MeasurableBodyView = requires(const V& view) {
    { view.measuredBody() } -> std::convertible_to<platform::ui::declarative::AnyView>;
};

} // namespace vtr
