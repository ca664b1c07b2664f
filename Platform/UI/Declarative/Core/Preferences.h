#pragma once

#include "Platform/UI/Declarative/Core/ViewGraph.h"
#include "Platform/UI/Declarative/Modifiers/ModifierKind.h"

#include <concepts>
#include <functional>
#include <optional>
#include <utility>

namespace platform::ui::declarative {

/// A key of a value that flows up the tree: a default and `reduce(value, next)`, which folds the
/// next view's value into the values before it.
template <typename K>
concept PreferenceKey = requires(typename K::Value& value, std::function<typename K::Value()> next) {
    { K::defaultValue() } -> std::convertible_to<typename K::Value>;
    K::reduce(value, next);
};

template <typename K>
class PreferenceModifier;
template <typename K>
class AnchorPreferenceModifier;

template <typename K>
std::optional<typename K::Value> collectPreference(Node& node);

/// The values of `K` that `node`'s children set, reduced in tree order; none when none sets it.
template <typename K>
std::optional<typename K::Value> collectChildPreferences(Node& node) {
    std::optional<typename K::Value> result;
    for (const auto& child : node.children()) {
        if (auto value = collectPreference<K>(*child)) {
            if (!result) {
                result = std::move(value);
            } else {
                K::reduce(*result, [&] { return *value; });
            }
        }
    }
    return result;
}

/// The value of `K` over `node`'s subtree: the values views set, in tree order, reduced; a view
/// that sets `K` hides what its own content sets. None when no view sets it.
template <typename K>
std::optional<typename K::Value> collectPreference(Node& node) {
    const ViewDescription& description = node.view().description();
    if (auto* set = dynamic_cast<const PreferenceModifier<K>*>(&description)) {
        return set->value;
    }
    if (auto* anchored = dynamic_cast<const AnchorPreferenceModifier<K>*>(&description)) {
        return anchored->transform(Anchor<Rect>{node.frame()});
    }
    return collectChildPreferences<K>(node);
}

template <typename K>
class PreferenceModifier final : public AnnotatingModifier<PreferenceModifier<K>> {
public:
    PreferenceModifier(AnyView content, typename K::Value value)
        : AnnotatingModifier<PreferenceModifier<K>>(std::move(content)), value(std::move(value)) {}
    typename K::Value value;
    std::string kindName() const override { return "preference"; }
};

template <typename K>
class AnchorPreferenceModifier final : public AnnotatingModifier<AnchorPreferenceModifier<K>> {
public:
    AnchorPreferenceModifier(AnyView content, std::function<typename K::Value(Anchor<Rect>)> transform)
        : AnnotatingModifier<AnchorPreferenceModifier<K>>(std::move(content)),
          transform(std::move(transform)) {}
    std::function<typename K::Value(Anchor<Rect>)> transform;
    std::string kindName() const override { return "anchorPreference"; }
};

/// Calls the action with the reduced value of `K` over the content after each pass that changes it
/// (and after the first).
template <typename K>
class OnPreferenceChangeModifier final : public AnnotatingModifier<OnPreferenceChangeModifier<K>> {
public:
    OnPreferenceChangeModifier(AnyView content, std::function<void(const typename K::Value&)> action)
        : AnnotatingModifier<OnPreferenceChangeModifier<K>>(std::move(content)), action(std::move(action)) {}
    std::function<void(const typename K::Value&)> action;

    struct Storage {
        bool observing = false;
        std::optional<typename K::Value> last;
    };
    std::string kindName() const override { return "onPreferenceChange"; }
    void update(ViewContext& context) const override {
        Node& node = context.node();
        auto& s = node.template storage<Storage>();
        if (!s.observing) {
            s.observing = true;
            node.graph().addObserver(ViewGraph::Stage::preference, node, [](Node& n) {
                const auto& self = static_cast<const OnPreferenceChangeModifier&>(n.view().description());
                auto& st = n.template storage<Storage>();
                std::optional<typename K::Value> value = collectChildPreferences<K>(n);
                typename K::Value current = value ? std::move(*value) : typename K::Value(K::defaultValue());
                if (!st.last || !(*st.last == current)) {
                    st.last = current;
                    self.action(current);
                }
            });
        }
        this->addModifiedContent(context, this->content);
    }
};

template <typename K>
AnyView AnyView::preference(typename K::Value value) const {
    return makeView<PreferenceModifier<K>>(*this, std::move(value));
}
template <typename K>
AnyView AnyView::onPreferenceChange(std::function<void(const typename K::Value&)> action) const {
    return makeView<OnPreferenceChangeModifier<K>>(*this, std::move(action));
}
template <typename K>
AnyView AnyView::anchorPreference(std::function<typename K::Value(Anchor<Rect>)> transform) const {
    return makeView<AnchorPreferenceModifier<K>>(*this, std::move(transform));
}

} // namespace platform::ui::declarative
