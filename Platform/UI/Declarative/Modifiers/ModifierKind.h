#pragma once

#include "Platform/UI/Declarative/Core/Node.h"

#include <string>
#include <utility>

namespace platform::ui::declarative {

class ViewGraph;

/// The content child of a modifier's node, or null for empty content.
inline Node* contentChild(Node& node) {
    for (const auto& child : node.children()) {
        if (child->role() == Node::content) {
            return child.get();
        }
    }
    return nullptr;
}

/// The base of a modifier's description: it wraps one content view (several stand in an implicit
/// vertical stack, so that a modifier always has at most one content child).
template <typename Derived>
class ModifierKind : public ViewKind<Derived> {
public:
    explicit ModifierKind(AnyView content) : content(std::move(content)) {}
    AnyView content;

    void update(ViewContext& context) const override { addModifiedContent(context, content); }

    /// The content child, or null for empty content.
    static Node* contentOf(Node& node) { return contentChild(node); }

protected:
    static void addModifiedContent(ViewContext& context, const AnyView& content);
    bool contentEqual(const Derived& other) const { return content.isEqual(other.content); }
};

void addModifiedContentImpl(ViewContext& context, const AnyView& content);

template <typename Derived>
void ModifierKind<Derived>::addModifiedContent(ViewContext& context, const AnyView& content) {
    addModifiedContentImpl(context, content);
}

/// Places `node` aligned in `frame` by `alignment`, sized for `proposal`.
void placeAligned(Node& node, Rect frame, Alignment alignment, ProposedViewSize proposal);

/// A modifier that only records something: it shows in snapshots as its content with its traits.
template <typename Derived>
class AnnotatingModifier : public ModifierKind<Derived> {
public:
    using ModifierKind<Derived>::ModifierKind;
    bool isTransparentInSnapshot() const override { return true; }
};

/// Keeps the environment a node gives its children the same object while the inherited one and
/// the node's description are the same, so that unchanged subtrees are not walked again.
struct DerivedEnvironment {
    EnvironmentValues inherited;
    EnvironmentValues given;
    const void* description = nullptr;
    bool made = false;

    template <typename Make>
    const EnvironmentValues& get(const EnvironmentValues& from, const void* by, Make make) {
        if (!made || !inherited.isIdentical(from) || description != by) {
            inherited = from, description = by, made = true;
            given = make(from);
        }
        return given;
    }
};

/// `environment(value)` for key `K`.
template <typename K>
class EnvironmentModifier final : public AnnotatingModifier<EnvironmentModifier<K>> {
public:
    EnvironmentModifier(AnyView content, typename K::Value value)
        : AnnotatingModifier<EnvironmentModifier<K>>(std::move(content)), value(std::move(value)) {}
    typename K::Value value;

    std::string kindName() const override { return "environment"; }
    EnvironmentValues childEnvironment(Node& node, const EnvironmentValues& inherited) const override {
        return node.storage<DerivedEnvironment>().get(
            inherited, this, [&](const EnvironmentValues& e) { return e.template setting<K>(value); });
    }
    friend bool operator==(const EnvironmentModifier& a, const EnvironmentModifier& b) {
        if constexpr (requires(const typename K::Value& v) { v == v; }) {
            return a.value == b.value && a.content.isEqual(b.content);
        } else {
            return false;
        }
    }
};

/// `transformEnvironment(transform)` for key `K`.
template <typename K>
class TransformEnvironmentModifier final : public AnnotatingModifier<TransformEnvironmentModifier<K>> {
public:
    TransformEnvironmentModifier(AnyView content, std::function<void(typename K::Value&)> transform)
        : AnnotatingModifier<TransformEnvironmentModifier<K>>(std::move(content)),
          transform(std::move(transform)) {}
    std::function<void(typename K::Value&)> transform;

    std::string kindName() const override { return "transformEnvironment"; }
    EnvironmentValues childEnvironment(Node& node, const EnvironmentValues& inherited) const override {
        return node.storage<DerivedEnvironment>().get(inherited, this, [&](const EnvironmentValues& e) {
            typename K::Value value = e.template get<K>();
            transform(value);
            return e.template setting<K>(std::move(value));
        });
    }
};

template <typename K>
AnyView AnyView::environment(typename K::Value value) const {
    return makeView<EnvironmentModifier<K>>(*this, std::move(value));
}

template <typename K>
AnyView AnyView::transformEnvironment(std::function<void(typename K::Value&)> transform) const {
    return makeView<TransformEnvironmentModifier<K>>(*this, std::move(transform));
}

/// `layoutValue(value)` for key `K`.
template <LayoutValueKey K>
class LayoutValueModifier final : public AnnotatingModifier<LayoutValueModifier<K>> {
public:
    LayoutValueModifier(AnyView content, typename K::Value value)
        : AnnotatingModifier<LayoutValueModifier<K>>(std::move(content)), value(std::move(value)) {}
    Any value;

    std::string kindName() const override { return "layoutValue"; }
    const Any* layoutValue(Node& node, std::type_index key) const override {
        if (key == typeid(K)) {
            return &value;
        }
        Node* content = this->contentOf(node);
        return content ? content->layoutValue(key) : nullptr;
    }
    friend bool operator==(const LayoutValueModifier& a, const LayoutValueModifier& b) {
        return a.value == b.value && a.content.isEqual(b.content);
    }
};

template <LayoutValueKey K>
AnyView AnyView::layoutValue(typename K::Value value) const {
    return makeView<LayoutValueModifier<K>>(*this, std::move(value));
}

} // namespace platform::ui::declarative
