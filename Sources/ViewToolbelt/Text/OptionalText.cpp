/*
 * Wraps one of three kinds of text, or none, and turns it into a view on demand. The factories
 * choose the variant alternative by index, and body() tests the same indices, so the order of the
 * alternatives must stay in step with both.
 */
#include "ViewToolbelt/Text/OptionalText.h"

namespace vtr {

namespace declarative = platform::ui::declarative;

OptionalText OptionalText::string(std::optional<std::string> text) {
    if (!text)
        return {};
    return {Content(std::in_place_index<0>, std::move(*text)), {}};
}

OptionalText OptionalText::attributedString(platform::AttributedString text) {
    return {Content(std::in_place_index<1>, std::move(text)), {}};
}

OptionalText OptionalText::text(declarative::AnyView text) {
    return {Content(std::in_place_index<2>, std::move(text)), {}};
}

OptionalText OptionalText::configured(Configuration configuration) const {
    OptionalText copy = *this;
    copy.configurations.push_back(std::move(configuration));
    return copy;
}

// An empty view is returned before the configurations run, so they never receive a missing text.
declarative::AnyView OptionalText::body(declarative::ViewContext&) const {
    if (!content)
        return {};
    std::optional<declarative::AnyView> text;
    if (const auto* plain = std::get_if<0>(&*content)) {
        if (!plain->empty())
            text = declarative::Text(*plain);
    } else if (const auto* attributed = std::get_if<1>(&*content)) {
        if (!attributed->characters().empty())
            text = declarative::Text(attributed->characters());
    } else {
        text = std::get<2>(*content);
    }
    if (!text)
        return {};
    // Each result feeds the next configuration, so their order matters.
    for (const auto& configuration : configurations)
        text = configuration(*text);
    return *text;
}

} // namespace vtr
