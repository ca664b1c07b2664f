#pragma once

#include "Platform/Foundation/AttributedString.h"
#include "Platform/UI/Declarative/Declarative.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vtr {

/// A text that may show nothing: no content, an empty string and an attributed string without
/// characters show nothing and take no room; a ready text view is shown as it is, even when it
/// shows nothing. The configurations transform the finished text, first element first, and are
/// not applied when there is no text. An attributed string shows its characters (the tree's text
/// carries no attributes).
struct OptionalText {
    using Configuration =
        std::function<platform::ui::declarative::AnyView(platform::ui::declarative::AnyView)>;
    /// `string`, `attributedString` or `text`.
    using Content = std::variant<std::string, platform::AttributedString, platform::ui::declarative::AnyView>;

    std::optional<Content> content;
    std::vector<Configuration> configurations;

    static OptionalText string(std::optional<std::string> text);
    static OptionalText attributedString(platform::AttributedString text);
    static OptionalText text(platform::ui::declarative::AnyView text);

    /// A copy with `configuration` applied after the ones already there.
    OptionalText configured(Configuration configuration) const;

    platform::ui::declarative::AnyView body(platform::ui::declarative::ViewContext& context) const;
};

} // namespace vtr
