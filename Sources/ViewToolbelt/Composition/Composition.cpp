/*
 * Rearranges the children of a view by wrapping it in a Variadic, whose closure receives the
 * children and returns keyed rows. The closures hold their own copies of the divider, gap, flags
 * and callback. Keys come from the children's ids, so a row is tied to its child and not to its
 * place.
 */
#include "ViewToolbelt/Composition/Composition.h"

#include <optional>
#include <ranges>

namespace vtr {

namespace ui = platform::ui::declarative;

namespace {

/// The children keyed by id, each followed by `separator` unless its id equals the last child's
/// (so a duplicate of the last id gets none either).
AnyView separatedRows(const VariadicChildren& children, const AnyView& separator) {
    // Stays empty when there are no children, as there is then no index before the end to read.
    std::optional<platform::Any> lastID;
    if (!children.isEmpty()) {
        lastID = children[children.indexBefore(children.endIndex())].id;
    }
    return ui::ForEach(
        children, [](const VariadicChild& child) { return child.id; },
        [&](const VariadicChild& child) {
            if (lastID && child.id == *lastID) {
                return child.view;
            }
            // Child and separator share one row and one key, so they move together. Children a, b,
            // c give the rows a with separator, b with separator, and c alone.
            return ui::Group({child.view, separator});
        });
}

} // namespace

AnyView Divided(AnyView content, AnyView divider) {
    return Variadic(std::move(content), [divider = std::move(divider)](const VariadicChildren& children) {
        return separatedRows(children, divider);
    });
}

AnyView Spaced(Float spacing, AnyView content) {
    const AnyView gap = ui::Spacer().frame(std::nullopt, spacing, platform::ui::Alignment::center());
    return Variadic(std::move(content),
                    [gap](const VariadicChildren& children) { return separatedRows(children, gap); });
}

AnyView Reversed(bool enabled, AnyView content) {
    return Variadic(std::move(content), [enabled](const VariadicChildren& children) {
        // Both orders use this same key function; a, b, c reversed gives keys c, b, a.
        auto id = [](const VariadicChild& child) { return child.id; };
        auto view = [](const VariadicChild& child) { return child.view; };
        return enabled ? ui::ForEach(children | std::views::reverse, id, view)
                       : ui::ForEach(children, id, view);
    });
}

AnyView StaggeredTransition(bool visible,
                            std::function<std::string(const StaggeredTransitionContext&)> transition,
                            AnyView content) {
    return Variadic(std::move(content), [visible, transition](const VariadicChildren& children) {
        return ForEachWithIndex(children, [&](std::size_t index, const VariadicChild& child) {
            const std::string chosen = transition({children, index});
            // A hidden child still has a row under its id, with an empty view in it, so toggling
            // changes what the rows hold and not which rows exist.
            return visible ? child.view.transition(chosen) : AnyView();
        });
    });
}

} // namespace vtr
