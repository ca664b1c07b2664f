#pragma once

#include <concepts>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vtr {

/// The state of a deferred-action queue over one value, kept inside an OSAllocatedUnfairLock
/// (see UnfairLock.h for `configure` and `enqueueOrExecute`): actions wait for the value and run
/// once it is supplied.
///
/// `pending` and `configuring` hold the waiting actions, oldest first, and mean the same to every
/// operation; `configured` holds the value and is final.
template <typename Value>
class ActionQueue {
public:
    using ValueType = Value;
    /// Stored for a later call and may be called on any thread.
    using Action = std::function<void(const Value&)>;

    struct Pending {
        std::vector<Action> actions;
    };
    struct Configuring {
        std::vector<Action> actions;
    };
    struct Configured {
        Value value;
    };
    using Case = std::variant<Pending, Configuring, Configured>;

    /// A new queue: pending with no actions.
    ActionQueue() = default;

    static ActionQueue pending(std::vector<Action> actions = {}) {
        return ActionQueue(Pending{std::move(actions)});
    }
    static ActionQueue configuring(std::vector<Action> actions = {}) {
        return ActionQueue(Configuring{std::move(actions)});
    }
    static ActionQueue configured(Value value) { return ActionQueue(Configured{std::move(value)}); }

    /// The value when configured; nothing otherwise.
    std::optional<Value> configured() const {
        if (auto* c = std::get_if<Configured>(&state_))
            return c->value;
        return std::nullopt;
    }
    bool isConfigured() const { return std::holds_alternative<Configured>(state_); }

    const Case& state() const { return state_; }
    Case& state() { return state_; }

    /// The waiting actions of a pending or configuring queue; nullptr when configured.
    std::vector<Action>* waitingActions() {
        if (auto* p = std::get_if<Pending>(&state_))
            return &p->actions;
        if (auto* c = std::get_if<Configuring>(&state_))
            return &c->actions;
        return nullptr;
    }

private:
    explicit ActionQueue(Case state) : state_(std::move(state)) {}
    Case state_;
};

/// A queue state type: a value type and `isConfigured`.
template <typename Q>
concept ActionQueueProtocol = requires(const Q& queue) {
    typename Q::ValueType;
    { queue.isConfigured() } -> std::convertible_to<bool>;
};

} // namespace vtr
