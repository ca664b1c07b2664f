#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace platform::ui::declarative {

class Node;

namespace detail {
/// Marks the node that owns a slot for evaluation; nothing when it is gone.
void invalidateOwner(const std::weak_ptr<Node>& owner);

struct StateSlotBase {
    virtual ~StateSlotBase() = default;
    std::weak_ptr<Node> owner;
};

template <typename T>
struct StateSlot final : StateSlotBase {
    explicit StateSlot(T initial) : value(std::move(initial)) {}
    T value;
};
} // namespace detail

/// A read and a write of a value that lives elsewhere.
template <typename T>
class Binding {
public:
    using Getter = std::function<T()>;
    using Setter = std::function<void(T)>;

    Binding(Getter get, Setter set) : get_(std::move(get)), set_(std::move(set)) {}

    /// A binding that always reads `value` and ignores writes.
    static Binding constant(T value) {
        return Binding([value] { return value; }, [](T) {});
    }

    T get() const { return get_(); }
    void set(T value) const { set_(std::move(value)); }
    T wrappedValue() const { return get(); }

private:
    Getter get_;
    Setter set_;
};

/// A value a view keeps in its node: one slot per `state` call, in call order, for the node's life.
/// A write marks the node for evaluation in the next update cycle (an equal value, for types with
/// `==`, changes nothing). The handle keeps the slot; a binding to it keeps it weakly, so that a
/// write through a binding after the node has left the tree does nothing.
template <typename T>
class State {
public:
    explicit State(std::shared_ptr<detail::StateSlot<T>> slot) : slot_(std::move(slot)) {}

    const T& get() const { return slot_->value; }
    const T& operator*() const { return slot_->value; }
    const T* operator->() const { return &slot_->value; }

    void set(T value) const { write(*slot_, std::move(value)); }

    Binding<T> binding() const {
        std::weak_ptr<detail::StateSlot<T>> weak = slot_;
        auto fallback = std::make_shared<T>(slot_->value);
        return Binding<T>(
            [weak, fallback] {
                auto slot = weak.lock();
                return slot ? slot->value : *fallback;
            },
            [weak](T value) {
                if (auto slot = weak.lock()) {
                    write(*slot, std::move(value));
                }
            });
    }

private:
    static void write(detail::StateSlot<T>& slot, T value) {
        if constexpr (requires(const T& a) {
                          { a == a } -> std::convertible_to<bool>;
                      }) {
            if (slot.value == value) {
                return;
            }
        }
        slot.value = std::move(value);
        detail::invalidateOwner(slot.owner);
    }

    std::shared_ptr<detail::StateSlot<T>> slot_;
};

} // namespace platform::ui::declarative
