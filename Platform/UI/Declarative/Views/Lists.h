#pragma once

#include "Platform/UI/Declarative/Core/AnyView.h"

#include <functional>
#include <utility>
#include <vector>

namespace platform::ui::declarative {

/// Several views as one: a container shows each of them as a child of its own, at its position.
AnyView Group(std::vector<AnyView> views);

/// One child per row, identified by the row's id, so that a row's state follows it when rows move.
/// A row id is also the row's explicit id.
AnyView ForEach(std::vector<std::pair<Any, AnyView>> rows);

/// `ForEach` over a range: `idOf(element)` gives each row's id, `row(element)` its view.
template <typename Range, typename IdOf, typename Row>
AnyView ForEach(const Range& data, IdOf idOf, Row row) {
    std::vector<std::pair<Any, AnyView>> rows;
    for (const auto& element : data) {
        rows.emplace_back(Any(idOf(element)), AnyView(row(element)));
    }
    return ForEach(std::move(rows));
}

/// The two-branch conditional view: `first` when `condition` holds, else `second`. The branches
/// never share a node, so switching loses the state of the branch that goes.
AnyView either(bool condition, AnyView first, AnyView second);

/// `content` when `condition` holds, else nothing (the empty second branch).
inline AnyView when(bool condition, AnyView content) {
    return either(condition, std::move(content), AnyView());
}

} // namespace platform::ui::declarative
