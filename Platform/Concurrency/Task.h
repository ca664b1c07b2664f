#pragma once

#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Concurrency/Suspension.h"
#include "Platform/Foundation/CancellationError.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

/// True when the task running the calling coroutine has been cancelled (Swift's Task.isCancelled).
Awaitable<bool> isCancelled();

/// Throws CancellationError when the current task has been cancelled (Task.checkCancellation()).
Awaitable<void> checkCancellation();

namespace detail {

// The part of a task's state that does not depend on its result type. `signal`, `started`,
// `finished` and `emitted` are touched only on `strand`; `cancelled` from anywhere.
struct TaskCore {
    explicit TaskCore(SerialExecutor s) : strand(std::move(s)) {}

    SerialExecutor strand;
    std::atomic<bool> cancelled{false};
    boost::asio::cancellation_signal signal;
    bool started = false;
    bool finished = false;
    bool emitted = false;

    // On the strand: delivers a requested cancellation to the running coroutine, once.
    void emitIfNeeded() {
        if (started && !finished && !emitted && cancelled.load()) {
            emitted = true;
            signal.emit(boost::asio::cancellation_type::terminal);
        }
    }
};

// Running tasks by their coroutine's cancellation slot, so that isCancelled() sees a cancel() made
// on another thread at once, before it reaches the task's executor.
void registerRunningTask(const boost::asio::cancellation_slot& key, const TaskCore* core);
void unregisterRunningTask(const TaskCore* core);
// After `core->cancelled` is set: counts the task, when running, among the running tasks with a
// cancellation requested, which lets isCancelled() skip the list while there are none.
void noteCancelRequested(const TaskCore* core);

template <typename T>
using TaskValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T>
struct TaskState : TaskCore {
    using TaskCore::TaskCore;

    std::mutex mutex;
    std::condition_variable doneCondition;
    std::optional<TaskValue<T>> value;
    std::exception_ptr error;
    bool done = false;
    std::vector<Resumption> waiters;

    void complete(std::optional<TaskValue<T>> v, std::exception_ptr e) {
        std::vector<Resumption> toWake;
        {
            std::lock_guard lock(mutex);
            value = std::move(v);
            error = std::move(e);
            done = true;
            toWake.swap(waiters);
        }
        doneCondition.notify_all();
        for (auto& w : toWake) {
            w.resume();
        }
    }

    T outcome() {
        std::lock_guard lock(mutex);
        if (error) {
            std::rethrow_exception(error);
        }
        if constexpr (!std::is_void_v<T>) {
            return *value;
        }
    }
};

template <typename T, typename F>
Awaitable<void> runTask(std::shared_ptr<TaskState<T>> state, F body) {
    // Cancellation is cooperative: once cancelled, a task still awaits what cancellation does not
    // reach (a task's value, a post) instead of failing every later co_await.
    co_await boost::asio::this_coro::throw_if_cancelled(false);
    const auto cancellation = co_await boost::asio::this_coro::cancellation_state;
    registerRunningTask(cancellation.slot(), state.get());
    // Also when the coroutine is destroyed while parked (whoever held its resumption let go of it
    // without waking it): a registration outliving the state would be read by a later task whose
    // slot takes the same address.
    struct Registration {
        const TaskCore* core;
        ~Registration() {
            if (core)
                unregisterRunningTask(core);
        }
    } registration{state.get()};
    state->started = true;
    state->emitIfNeeded();
    std::optional<TaskValue<T>> value;
    std::exception_ptr error;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await body();
            value.emplace();
        } else {
            value.emplace(co_await body());
        }
    } catch (...) {
        error = std::current_exception();
    }
    state->finished = true;
    unregisterRunningTask(state.get());
    registration.core = nullptr;
    state->complete(std::move(value), std::move(error));
}

template <typename A>
struct AwaitableResult;
template <typename T, typename E>
struct AwaitableResult<boost::asio::awaitable<T, E>> {
    using type = T;
};

} // namespace detail

/// An unstructured task (Swift's Task): a coroutine started on an executor, whose handle can cancel
/// it and await or block for its value. Copies of the handle refer to the same task; dropping every
/// handle does not stop it.
///
/// Cancellation is cooperative and follows Swift's rules: `cancel()` sets the flag for good, wakes a
/// pending `sleep` or stream wait at once (it throws CancellationError / ends), and lets code ask
/// `co_await isCancelled()`. A new task never inherits the cancellation of the task that made it.
/// The body runs on a strand: on the given serial queue, or on a fresh strand of the given executor.
template <typename T = void>
class Task {
public:
    using Success = T;

    Task() = default;

    /// Starts `body` (a callable returning Awaitable<T>) on the shared concurrent executor.
    template <typename F>
    static Task spawn(F&& body) {
        return spawnOn(boost::asio::make_strand(concurrentExecutor()), std::forward<F>(body));
    }
    /// Starts `body` on `queue`: its steps run between the queue's other work items.
    template <typename F>
    static Task spawn(SerialQueue& queue, F&& body) {
        return spawnOn(queue.executor(), std::forward<F>(body));
    }
    /// Starts `body` on the main queue.
    template <typename F>
    static Task spawn(MainQueue& queue, F&& body) {
        return spawnOn(boost::asio::make_strand(Executor(queue.executor())), std::forward<F>(body));
    }
    /// Starts `body` on a fresh strand of `executor`.
    template <typename F>
    static Task spawn(const Executor& executor, F&& body) {
        return spawnOn(boost::asio::make_strand(executor), std::forward<F>(body));
    }

    bool isValid() const { return state_ != nullptr; }

    /// Requests cancellation; idempotent, callable from any thread. From the task's own executor it
    /// takes effect before the call returns.
    void cancel() const {
        auto s = state_;
        if (!s || s->cancelled.exchange(true)) {
            return;
        }
        detail::noteCancelRequested(s.get());
        if (s->strand.running_in_this_thread()) {
            s->emitIfNeeded();
        } else {
            boost::asio::post(s->strand, [s] { s->emitIfNeeded(); });
        }
    }

    bool isCancelled() const { return state_ && state_->cancelled.load(); }

    bool isFinished() const {
        std::lock_guard lock(state_->mutex);
        return state_->done;
    }

    /// Awaits the task's value or rethrows its error. Cancelling the waiter does not cancel the task
    /// and does not end the wait (Swift's `task.value`).
    Awaitable<T> value() const {
        auto s = state_;
        bool ready;
        {
            std::lock_guard lock(s->mutex);
            ready = s->done;
        }
        if (!ready) {
            // Named, not temporaries: g++ 12 can destroy temporaries of a co_await expression twice.
            auto park = [s](const Resumption& r) {
                {
                    std::lock_guard lock(s->mutex);
                    if (!s->done) {
                        s->waiters.push_back(r);
                        return;
                    }
                }
                r.resume();
            };
            std::function<void(const Resumption&)> notCancellable;
            co_await suspend(std::move(park), std::move(notCancellable));
        }
        co_return s->outcome();
    }

    /// Blocks the calling thread until the task ends; returns its value or rethrows its error.
    /// Calling it from the task's own executor would deadlock, so that stops the process.
    T blockingValue() const {
        auto s = state_;
        if (s->strand.running_in_this_thread()) {
            std::fputs("Task::blockingValue() called on the task's own executor\n", stderr);
            std::abort();
        }
        {
            std::unique_lock lock(s->mutex);
            s->doneCondition.wait(lock, [&] { return s->done; });
        }
        return s->outcome();
    }

    friend bool operator==(const Task& a, const Task& b) { return a.state_ == b.state_; }

private:
    template <typename F>
    static Task spawnOn(SerialExecutor strand, F&& body) {
        auto state = std::make_shared<detail::TaskState<T>>(strand);
        // Posted rather than spawned in place: a task never starts inline in its creator, even when
        // created on its own queue.
        boost::asio::post(strand, [state, body = std::forward<F>(body)]() mutable {
            // The coroutine machinery uses the signal's slot until its last step, after the body has
            // ended and the handles may be gone: the completion keeps the state alive until a later
            // turn of the strand.
            auto completion = [state](std::exception_ptr) mutable {
                auto strand = state->strand;
                boost::asio::post(strand, [state = std::move(state)] {});
            };
            boost::asio::co_spawn(
                state->strand, detail::runTask<T>(state, std::move(body)),
                boost::asio::bind_cancellation_slot(state->signal.slot(), std::move(completion)));
        });
        return Task(std::move(state));
    }

    explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::TaskState<T>> state_;
};

/// Starts `body` on `where` (a SerialQueue, the MainQueue or an Executor) and deduces the task's type
/// from the coroutine it returns.
template <typename Where, typename F>
auto spawn(Where& where, F&& body) {
    using T = typename detail::AwaitableResult<std::invoke_result_t<F&>>::type;
    return Task<T>::spawn(where, std::forward<F>(body));
}

/// Starts `body` on the shared concurrent executor.
template <typename F>
auto spawn(F&& body) {
    using T = typename detail::AwaitableResult<std::invoke_result_t<F&>>::type;
    return Task<T>::spawn(std::forward<F>(body));
}

} // namespace platform
