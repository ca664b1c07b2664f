#pragma once

#include "CoreToolbelt/ActionQueue.h"

#include "Platform/Foundation/Locked.h"

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace vtr {

template <typename T>
struct IsActionQueue : std::false_type {};
template <typename V>
struct IsActionQueue<ActionQueue<V>> : std::true_type {};

/// State next to a non-recursive lock in one heap allocation. Copies share the same lock and
/// state (the handle is a reference), so closures may capture it by value.
///
/// None of the operations calls outside code while holding the lock: actions, bodies and the
/// destruction of a replaced state run after it is released, so they may use the same lock again.
template <typename State>
class OSAllocatedUnfairLock {
public:
    OSAllocatedUnfairLock() : storage_(std::make_shared<platform::Locked<State>>()) {}
    explicit OSAllocatedUnfairLock(State initialState)
        : storage_(std::make_shared<platform::Locked<State>>(std::move(initialState))) {}

    /// Runs `body` on the state while the lock is held.
    template <typename F>
    decltype(auto) withLock(F&& body) const {
        return storage_->withLock(std::forward<F>(body));
    }

    /// A copy of the state, taken under the lock.
    State value() const { return storage_->load(); }

    /// Stores `newValue` and hands back the state it replaced; the exchange is one critical
    /// section and the old state leaves the lock before anything can destroy it.
    State updateValue(State newValue) const {
        std::optional<State> previous;
        storage_->withLock(
            [&](State& state) { previous.emplace(std::exchange(state, std::move(newValue))); });
        return std::move(*previous);
    }

    /// Runs `body` at most once over the life of the lock; true when this call ran it. The flag is
    /// set before `body` starts, so concurrent callers return false at once.
    template <typename F>
    requires std::is_same_v<State, bool>
    bool performIfFalse(F&& body) const {
        bool previous = storage_->withLock([](bool& flag) { return std::exchange(flag, true); });
        if (!previous)
            std::forward<F>(body)();
        return !previous;
    }

    /// Supplies the queue's value and runs the waiting actions with it, in the order they were
    /// queued, on this thread. A queue that is already configured keeps its first value and runs
    /// nothing. An action that throws stops no other: every waiting action runs, then the first
    /// exception reaches the caller. Returns the argument.
    template <typename S = State>
    requires IsActionQueue<S>::value typename S::ValueType configure(typename S::ValueType value) const {
        auto shared = std::make_shared<const typename S::ValueType>(value);
        auto actions = storage_->withLock([&](State& queue) { return queue.configure(shared); });
        std::exception_ptr firstFailure;
        for (auto& action : actions) {
            try {
                action(*shared);
            } catch (...) {
                if (!firstFailure)
                    firstFailure = std::current_exception();
            }
        }
        if (firstFailure)
            std::rethrow_exception(firstFailure);
        return value;
    }

    /// Runs `action` with the value at once, on this thread, when the queue is configured;
    /// otherwise queues it for `configure`, where a bounded queue may drop it later unless it is
    /// `kept`. Nothing is allocated for an action that runs at once.
    template <typename F, typename S = State>
    requires IsActionQueue<S>::value && std::is_invocable_v<F&, const typename S::ValueType&>
    void enqueueOrExecute(F&& action, ActionRetention retention = ActionRetention::droppable) const {
        std::shared_ptr<const typename S::ValueType> value;
        std::optional<typename S::Action> dropped; // destroyed after the lock is released
        storage_->withLock([&](State& queue) {
            if (queue.isConfigured())
                value = std::get<typename S::Configured>(queue.state()).value;
            else
                dropped = queue.enqueue(typename S::Action(std::forward<F>(action)), retention);
        });
        if (value)
            action(*value);
    }

private:
    std::shared_ptr<platform::Locked<State>> storage_;
};

} // namespace vtr
