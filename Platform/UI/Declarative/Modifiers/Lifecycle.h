/*
 * Wraps a view in modifiers that call the caller's closures when a value changes, when the view's
 * geometry changes or when a publisher delivers, and in modifiers whose body builds a new view
 * around the content. The AnyView methods only build the description; the work happens in
 * update(), which runs at each evaluation of the node. What must outlast one evaluation, such as
 * the last value seen or a live subscription, is kept in the node's Storage, because each
 * evaluation may bring a new description with new closures.
 */
#pragma once

#include "Platform/Combine/Publisher.h"
#include "Platform/Combine/Sink.h"
#include "Platform/Foundation/TypeName.h"
#include "Platform/UI/Declarative/Core/ViewGraph.h"
#include "Platform/UI/Declarative/Modifiers/ModifierKind.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace platform::ui::declarative {

/// `onChange(value, action, initial)`.
template <typename T>
class OnChangeModifier final : public AnnotatingModifier<OnChangeModifier<T>> {
public:
    OnChangeModifier(AnyView content, T value, std::function<void(const T&, const T&)> action, bool initial)
        : AnnotatingModifier<OnChangeModifier<T>>(std::move(content)), value(std::move(value)),
          action(std::move(action)), initial(initial) {}
    T value;
    std::function<void(const T&, const T&)> action;
    bool initial;

    // Holds a closure, so never equal. Stated here because otherwise, for a value type that any
    // value converts to (`Any`), `==` would find that type's operator through the conversion and
    // compare the modifier with itself without end.
    friend bool operator==(const OnChangeModifier&, const OnChangeModifier&) { return false; }

    struct Storage {
        // Empty until the first update, which is how update() tells a first evaluation from a
        // change.
        std::optional<T> last;
    };
    std::string kindName() const override { return "onChange"; }
    void update(ViewContext& context) const override {
        Node& node = context.node();
        auto& s = node.template storage<Storage>();
        if (!s.last) {
            s.last = value;
            // There is no older value yet, so the action gets the current one twice: a first value
            // of 3 gives action(3, 3). Without `initial` the first value is only remembered.
            if (initial) {
                node.graph().post(ViewGraph::Stage::change, node,
                                  [action = action, v = value] { action(v, v); });
            }
        } else if (!(*s.last == value)) {
            // The new value is stored before the action is posted, so the next evaluation compares
            // against it. Going from 3 to 5 posts action(3, 5), and a further evaluation with 5
            // posts nothing. The closure holds its own copies of the action and both values, so it
            // does not depend on this description still existing when the change stage runs it.
            T old = std::exchange(*s.last, value);
            node.graph().post(ViewGraph::Stage::change, node,
                              [action = action, old = std::move(old), v = value] { action(old, v); });
        }
        this->addModifiedContent(context, this->content);
    }
};

template <typename T>
AnyView AnyView::onChange(T value, std::function<void(const T&, const T&)> action, bool initial) const {
    return makeView<OnChangeModifier<T>>(*this, std::move(value), std::move(action), initial);
}

/// `onGeometryChange(transform, action)`.
template <typename T>
class OnGeometryChangeModifier final : public AnnotatingModifier<OnGeometryChangeModifier<T>> {
public:
    OnGeometryChangeModifier(AnyView content, std::function<T(const GeometryProxy&)> transform,
                             std::function<void(const T&)> action)
        : AnnotatingModifier<OnGeometryChangeModifier<T>>(std::move(content)),
          transform(std::move(transform)), action(std::move(action)) {}
    std::function<T(const GeometryProxy&)> transform;
    std::function<void(const T&)> action;

    struct Storage {
        // Keeps later updates from adding a second observer for the same node.
        bool observing = false;
        std::optional<T> last;
    };
    std::string kindName() const override { return "onGeometryChange"; }
    void update(ViewContext& context) const override {
        Node& node = context.node();
        auto& s = node.template storage<Storage>();
        if (!s.observing) {
            s.observing = true;
            node.graph().addObserver(ViewGraph::Stage::geometry, node, [](Node& n) {
                // The description is looked up at each call instead of capturing `this`, so the
                // transform and action of the latest evaluation run. The cast relies on the node
                // still being described by this same modifier type.
                const auto& self = static_cast<const OnGeometryChangeModifier&>(n.view().description());
                auto& st = n.template storage<Storage>();
                T value = self.transform(n.geometry());
                // The first pass finds no last value and so reports; later passes report only a
                // value that differs by `==`. It is stored before the action runs, so the action
                // already sees the new state.
                if (!st.last || !(*st.last == value)) {
                    st.last = value;
                    self.action(value);
                }
            });
        }
        this->addModifiedContent(context, this->content);
    }
};

template <typename T>
AnyView AnyView::onGeometryChange(std::function<T(const GeometryProxy&)> transform,
                                  std::function<void(const T&)> action) const {
    return makeView<OnGeometryChangeModifier<T>>(*this, std::move(transform), std::move(action));
}

/// `onReceive(publisher, action)`: subscribed while the node lives; each value calls the action of
/// the latest evaluation. Values are expected on the main thread.
template <typename P>
class OnReceiveModifier final : public AnnotatingModifier<OnReceiveModifier<P>> {
public:
    OnReceiveModifier(AnyView content, P publisher, std::function<void(typename P::Output)> action)
        : AnnotatingModifier<OnReceiveModifier<P>>(std::move(content)), publisher(std::move(publisher)),
          action(std::move(action)) {}
    P publisher;
    std::function<void(typename P::Output)> action;

    struct Storage {
        // The slot that the subscription calls through. Replacing its content changes the action
        // without subscribing again.
        std::shared_ptr<std::function<void(typename P::Output)>> latest;
        std::optional<combine::AnyCancellable> subscription;
    };
    std::string kindName() const override { return "onReceive"; }
    void update(ViewContext& context) const override {
        auto& s = context.node().template storage<Storage>();
        // Only the first update subscribes. Later ones swap the action in the slot, and the
        // publisher they carry is not subscribed to.
        if (!s.latest) {
            s.latest = std::make_shared<std::function<void(typename P::Output)>>(action);
            // A weak reference keeps the subscription from owning the slot; a value that arrives
            // once the slot is gone is dropped. The slot is filled before sink() is called, since
            // a publisher may deliver while it is being subscribed to.
            std::weak_ptr<std::function<void(typename P::Output)>> latest = s.latest;
            s.subscription = publisher.sink([](const auto&) {},
                                            [latest](typename P::Output value) {
                                                if (auto f = latest.lock()) {
                                                    (*f)(std::move(value));
                                                }
                                            });
        } else {
            *s.latest = action;
        }
        this->addModifiedContent(context, this->content);
    }
    // Ends delivery when the node goes away, without waiting for its storage to be destroyed.
    void unmount(Node& node) const override { node.template storage<Storage>().subscription.reset(); }
};

template <typename P>
AnyView AnyView::onReceive(P publisher, std::function<void(typename P::Output)> action) const {
    return makeView<OnReceiveModifier<P>>(*this, std::move(publisher), std::move(action));
}

/// `modifier(m)`: the view `m.body(content)` returns, evaluated once per evaluation of this node.
template <typename M>
class ModifiedContent final : public AnnotatingModifier<ModifiedContent<M>> {
public:
    ModifiedContent(AnyView content, M modifier)
        : AnnotatingModifier<ModifiedContent<M>>(std::move(content)), modifier(std::move(modifier)) {}
    M modifier;

    std::string kindName() const override { return platform::typeName<M>(); }
    void update(ViewContext& context) const override {
        // The body receives the unmodified content, and what it returns becomes this node's
        // content in its place.
        this->addModifiedContent(context, AnyView(modifier.body(this->content)));
    }
};

template <typename M>
AnyView AnyView::modifier(M modifier) const {
    return makeView<ModifiedContent<M>>(*this, std::move(modifier));
}

} // namespace platform::ui::declarative
