#pragma once

#include "Platform/Concurrency/Suspension.h"
#include "Platform/Concurrency/Task.h"

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace platform {

/// A group of child tasks whose results the parent collects as they finish (Swift's TaskGroup and
/// ThrowingTaskGroup). Made by `withTaskGroup`; children run on the shared concurrent executor.
/// Cancelling the group, or the parent while it waits in `next()`, cancels every child.
template <typename T>
class TaskGroup {
public:
    using Value = detail::TaskValue<T>;

    /// Adds a child running `body` (a callable returning Awaitable<T>). A child added to a
    /// cancelled group starts cancelled.
    template <typename F>
    void addTask(F body) {
        auto state = state_;
        bool cancelled;
        {
            std::lock_guard lock(state->mutex);
            ++state->running; // before the child can finish
            cancelled = state->cancelled;
        }
        auto child = Task<void>::spawn([state, body = std::move(body)]() mutable -> Awaitable<void> {
            return runChild(state, std::move(body));
        });
        {
            std::lock_guard lock(state->mutex);
            state->children.push_back(child);
            cancelled = cancelled || state->cancelled; // cancelAll may have run meanwhile
        }
        if (cancelled) {
            child.cancel();
        }
    }

    /// The result of the next child to finish, in completion order; nullopt when no child is left.
    /// A child's error is thrown here.
    Awaitable<std::optional<Value>> next() {
        auto state = state_;
        for (;;) {
            {
                std::unique_lock lock(state->mutex);
                if (!state->completed.empty()) {
                    auto outcome = std::move(state->completed.front());
                    state->completed.pop_front();
                    lock.unlock();
                    if (auto* error = std::get_if<std::exception_ptr>(&outcome)) {
                        std::rethrow_exception(*error);
                    }
                    co_return std::get<Value>(std::move(outcome));
                }
                if (state->running == 0) {
                    co_return std::nullopt;
                }
            }
            auto park = [state](const Resumption& r) {
                {
                    std::lock_guard lock(state->mutex);
                    if (state->completed.empty() && state->running > 0) {
                        state->waiter = r;
                        return;
                    }
                }
                r.resume();
            };
            // The parent's cancellation reaches the children; the parent keeps waiting for them.
            std::function<void(const Resumption&)> onCancel = [state](const Resumption&) {
                cancelAll(*state);
            };
            co_await suspend(std::move(park), std::move(onCancel));
        }
    }

    bool isEmpty() const {
        std::lock_guard lock(state_->mutex);
        return state_->running == 0 && state_->completed.empty();
    }

    void cancelAll() { cancelAll(*state_); }

    bool isCancelled() const {
        std::lock_guard lock(state_->mutex);
        return state_->cancelled;
    }

    /// Awaits every child that is left, dropping results and errors.
    Awaitable<void> waitForAll() {
        // No co_return inside an endless loop: g++ 12 miscompiles that shape of coroutine.
        bool more = true;
        while (more) {
            try {
                auto result = co_await next();
                more = result.has_value();
            } catch (...) {
                more = true;
            }
        }
    }

private:
    using Outcome = std::variant<Value, std::exception_ptr>;
    struct State {
        std::mutex mutex;
        std::deque<Outcome> completed;
        std::size_t running = 0;
        std::vector<Task<void>> children;
        std::optional<Resumption> waiter;
        bool cancelled = false;
    };

    template <typename F>
    static Awaitable<void> runChild(std::shared_ptr<State> state, F body) {
        std::optional<Outcome> outcome;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await body();
                outcome.emplace(Value{});
            } else {
                outcome.emplace(Value(co_await body()));
            }
        } catch (...) {
            outcome.emplace(std::current_exception());
        }
        std::optional<Resumption> waiter;
        {
            std::lock_guard lock(state->mutex);
            state->completed.push_back(std::move(*outcome));
            --state->running;
            waiter.swap(state->waiter);
        }
        if (waiter) {
            waiter->resume();
        }
    }

    static void cancelAll(State& state) {
        std::vector<Task<void>> children;
        {
            std::lock_guard lock(state.mutex);
            state.cancelled = true;
            children = state.children;
        }
        for (auto& child : children) {
            child.cancel();
        }
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

/// Runs `body` with a new group of children returning `ChildResult`, then waits for the children
/// that are left. When `body` throws, the remaining children are cancelled first. A group made in
/// a cancelled task starts cancelled.
template <typename ChildResult, typename F>
auto withTaskGroup(F body) -> std::invoke_result_t<F&, TaskGroup<ChildResult>&> {
    using R = typename detail::AwaitableResult<std::invoke_result_t<F&, TaskGroup<ChildResult>&>>::type;
    TaskGroup<ChildResult> group;
    if (co_await isCancelled()) {
        group.cancelAll();
    }
    std::exception_ptr error;
    std::optional<detail::TaskValue<R>> result;
    try {
        if constexpr (std::is_void_v<R>) {
            co_await body(group);
            result.emplace();
        } else {
            result.emplace(co_await body(group));
        }
    } catch (...) {
        error = std::current_exception();
        group.cancelAll();
    }
    co_await group.waitForAll();
    if (error) {
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<R>) {
        co_return std::move(*result);
    }
}

} // namespace platform
