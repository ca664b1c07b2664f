#pragma once

#include "Platform/UI/Declarative/Declarative.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vtr {

using platform::ui::declarative::AnyView;

/// One child of a content view: its id (stable for the same child across evaluations) and the view
/// that shows it in place, with its own state. The view may be wrapped in modifiers.
struct VariadicChild {
    platform::Any id;
    AnyView view;
};

/// The ordered children of a content view, by position from 0.
class VariadicChildren {
public:
    explicit VariadicChildren(std::vector<VariadicChild> children) : children_(std::move(children)) {}

    std::size_t startIndex() const { return 0; }
    std::size_t endIndex() const { return children_.size(); }
    std::ptrdiff_t distance(std::size_t from, std::size_t to) const {
        return static_cast<std::ptrdiff_t>(to) - static_cast<std::ptrdiff_t>(from);
    }
    bool isEmpty() const { return children_.empty(); }
    std::size_t indexBefore(std::size_t index) const { return index - 1; }
    const VariadicChild& operator[](std::size_t index) const { return children_.at(index); }
    auto begin() const { return children_.begin(); }
    auto end() const { return children_.end(); }

    /// The children of `content`, as a container would see them.
    static VariadicChildren of(const AnyView& content);

private:
    std::vector<VariadicChild> children_;
};

/// Hands the children of `input` to `outputProvider` and shows what it returns. The output's views
/// join the enclosing container one by one (a stack spaces each of them), not as one view.
AnyView Variadic(AnyView input, std::function<AnyView(const VariadicChildren&)> outputProvider);

/// A type that receives the children of the content it is placed over and returns what to show.
/// `content(children:)` runs on the main thread; `body` checks that and stops the program when
/// called from any other thread.
class VariadicMultiViewRoot {
public:
    virtual ~VariadicMultiViewRoot() = default;
    virtual AnyView content(const VariadicChildren& children) const = 0;
    AnyView body(const VariadicChildren& children) const;
};

/// Places `root` over `content`: the root's output for the content's children joins the enclosing
/// container child by child.
AnyView VariadicTree(std::shared_ptr<const VariadicMultiViewRoot> root, AnyView content);

/// Hands the children of `content` and their number to `withChildrenCount`; shows only what that
/// returns.
AnyView ChildrenCountReader(const std::function<AnyView()>& content,
                            std::function<AnyView(const VariadicChildren&, int)> withChildrenCount);

/// `empty` when `content` has no children, else `nonEmpty(children)`: the two branches of one
/// conditional, so a switch replaces the shown view and the state inside it.
AnyView EmptyConditionalContent(AnyView content, std::function<AnyView(const VariadicChildren&)> nonEmpty,
                                AnyView empty);

} // namespace vtr
