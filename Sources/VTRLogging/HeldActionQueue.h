#pragma once

#include "Platform/Foundation/Locked.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace vtr {

/// A deferred-action queue over one value: actions wait until the value is supplied, then run in
/// the order they were enqueued; once configured, an action runs at once on the calling thread.
/// Nothing runs under the lock.
///
/// Unlike a plain action queue it can bound what it holds: at most `limit` droppable actions wait;
/// a further one first discards the oldest waiting droppable action and counts the drop. Actions
/// enqueued as not droppable are always kept.
template <typename Value>
class HeldActionQueue {
public:
    using Action = std::function<void(const Value&)>;
    static constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();

    explicit HeldActionQueue(std::size_t limit = unlimited, std::atomic<std::uint64_t>* dropCounter = nullptr)
        : limit_(limit), dropCounter_(dropCounter) {}
    HeldActionQueue(const HeldActionQueue&) = delete;
    HeldActionQueue& operator=(const HeldActionQueue&) = delete;

    /// Runs `action` at once (outside the lock) when the queue is configured; otherwise it waits.
    /// Nothing is allocated for an action that runs at once.
    template <typename F>
    void enqueueOrExecute(F&& action, bool droppable = true) {
        std::shared_ptr<const Value> value;
        std::optional<Entry> dropped; // destroyed after the lock is released
        state_.withLock([&](State& state) {
            if (auto* configured = std::get_if<Configured>(&state)) {
                value = *configured;
                return;
            }
            auto& pending = std::get<Pending>(state);
            if (droppable && pending.droppable >= limit_)
                dropped = takeOldestDroppable(pending);
            pending.actions.push_back({Action(std::forward<F>(action)), droppable});
            pending.droppable += droppable ? 1 : 0;
        });
        if (dropped && dropCounter_)
            dropCounter_->fetch_add(1, std::memory_order_relaxed);
        if (value)
            action(*value);
    }

    /// Supplies the value and runs the waiting actions in order. A queue that is already
    /// configured keeps its first value and runs nothing.
    void configure(Value value) {
        auto shared = std::make_shared<const Value>(std::move(value));
        std::deque<Entry> actions;
        bool taken = state_.withLock([&](State& state) {
            auto* pending = std::get_if<Pending>(&state);
            if (!pending)
                return false;
            actions = std::move(pending->actions);
            state = shared;
            return true;
        });
        if (!taken)
            return;
        for (auto& entry : actions)
            entry.action(*shared);
    }

    bool isConfigured() const {
        return state_.withLock([](const State& state) { return std::holds_alternative<Configured>(state); });
    }

    /// The configured value, or null while actions still wait for it.
    std::shared_ptr<const Value> configured() const {
        return state_.withLock([](const State& state) -> std::shared_ptr<const Value> {
            auto* configured = std::get_if<Configured>(&state);
            return configured ? *configured : nullptr;
        });
    }

    /// Back to pending with nothing waiting. Only for tests that reuse process-wide queues.
    void resetForTesting() {
        State old = Pending{};
        state_.withLock([&](State& state) { std::swap(old, state); });
    }

    /// How many actions wait (test and diagnostics use).
    std::size_t pendingCount() const {
        return state_.withLock([](const State& state) -> std::size_t {
            auto* pending = std::get_if<Pending>(&state);
            return pending ? pending->actions.size() : 0;
        });
    }

private:
    struct Entry {
        Action action;
        bool droppable;
    };
    struct Pending {
        std::deque<Entry> actions;
        std::size_t droppable = 0;
    };
    using Configured = std::shared_ptr<const Value>;
    using State = std::variant<Pending, Configured>;

    static std::optional<Entry> takeOldestDroppable(Pending& pending) {
        for (auto it = pending.actions.begin(); it != pending.actions.end(); ++it) {
            if (it->droppable) {
                Entry entry = std::move(*it);
                pending.actions.erase(it);
                --pending.droppable;
                return entry;
            }
        }
        return std::nullopt;
    }

    std::size_t limit_;
    std::atomic<std::uint64_t>* dropCounter_;
    platform::Locked<State> state_;
};

} // namespace vtr
