#pragma once

#include "ViewToolbelt/Variadic/Variadic.h"

#include "Platform/UI/Declarative/Declarative.h"

#include <concepts>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace vtr {

using platform::ui::Float;

/// One row of a `ForEachWithIndex`: the element and its index in the collection.
template <typename C>
struct ForEachWithIndexElement {
    using Index = std::size_t;
    Index index;
    const std::remove_cvref_t<decltype(std::declval<const C&>()[std::size_t{}])>& element;
};

/// A collection that names its own indices, [startIndex, endIndex), which need not start at 0.
template <typename C>
concept IndexedCollection = requires(const C& c, std::size_t i) {
    { c.startIndex() } -> std::convertible_to<std::size_t>;
    { c.endIndex() } -> std::convertible_to<std::size_t>;
    c[i];
};

/// The elements [start, end) of `base`, keeping the base's indices.
template <typename Base>
class IndexedSlice {
public:
    IndexedSlice(const Base& base, std::size_t start, std::size_t end)
        : base_(&base), start_(start), end_(end) {}
    std::size_t startIndex() const { return start_; }
    std::size_t endIndex() const { return end_; }
    decltype(auto) operator[](std::size_t index) const { return (*base_)[index]; }

private:
    const Base* base_;
    std::size_t start_, end_;
};

/// A `ForEach` that hands each row its index as well as its element. The indices are the
/// collection's own (a slice keeps its base's); each wrapper is made as its row is built, never
/// gathered first. `idOf(wrapper)` identifies the row: by index, by a property of the element or by
/// the element's own id.
template <typename C, typename IdOf, typename Row>
platform::ui::declarative::AnyView ForEachWithIndex(const C& data, IdOf idOf, Row content) {
    std::size_t start = 0, end = 0;
    if constexpr (IndexedCollection<C>) {
        start = data.startIndex(), end = data.endIndex();
    } else {
        end = std::size(data);
    }
    std::vector<std::pair<platform::Any, AnyView>> rows;
    rows.reserve(end - start);
    for (std::size_t index = start; index < end; ++index) {
        const ForEachWithIndexElement<C> wrapper{index, data[index]};
        rows.emplace_back(platform::Any(idOf(wrapper)), AnyView(content(wrapper.index, wrapper.element)));
    }
    return platform::ui::declarative::ForEach(std::move(rows));
}

/// The form for elements with an `id`: each row is identified by its element's id.
template <typename C, typename Row>
platform::ui::declarative::AnyView ForEachWithIndex(const C& data, Row content) {
    return ForEachWithIndex(
        data, [](const ForEachWithIndexElement<C>& row) { return row.element.id; }, std::move(content));
}

/// `content`'s children in order with `divider` after each but the last, joining the enclosing
/// container one by one.
AnyView Divided(AnyView content, AnyView divider);

/// `content`'s children with a gap `spacing` high (and of no fixed width) after each but the last.
AnyView Spaced(Float spacing, AnyView content);

/// `content`'s children last to first when `enabled`. Both orders are rows of one `ForEach` keyed
/// by child, so a toggle moves the rows and every child keeps its state.
AnyView Reversed(bool enabled, AnyView content);
inline AnyView reversed(AnyView view, bool enabled) {
    return Reversed(enabled, std::move(view));
}

/// What a `StaggeredTransition` tells its closure: all the children and the position of the one
/// whose transition it asks for.
struct StaggeredTransitionContext {
    const VariadicChildren& children;
    std::size_t index;
};

/// Shows all of `content`'s children when `visible` and none otherwise, each carrying the
/// transition `transition` returns for its position. The closure runs for every child on every
/// evaluation, shown or not, so that its results never depend on visibility.
AnyView StaggeredTransition(bool visible,
                            std::function<std::string(const StaggeredTransitionContext&)> transition,
                            AnyView content);

} // namespace vtr
