#pragma once

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Locked.h"

#include <functional>
#include <optional>
#include <utility>

namespace vtr {

/// Runs an asynchronous closure at most once, when its value is first awaited, and hands the same
/// value or error to every caller. The closure runs in a task of its own on the shared concurrent
/// executor; a caller's cancellation neither cancels it nor ends that caller's wait. A failure is
/// never retried.
template <typename Success>
class LazyTask {
public:
    explicit LazyTask(std::function<platform::Awaitable<Success>()> closure)
        : state_(State{std::move(closure), {}}) {}

    LazyTask(const LazyTask&) = delete;
    LazyTask& operator=(const LazyTask&) = delete;

    /// The closure's value (starting it on the first call), or its error rethrown.
    platform::Awaitable<Success> operator()() {
        auto task = state_.withLock([](State& s) {
            if (!s.started.isValid()) {
                // pending -> started; the closure moves into the task and the state drops it.
                s.started = platform::Task<Success>::spawn(std::move(s.pending));
                s.pending = nullptr;
            }
            return s.started;
        });
        co_return co_await task.value();
    }

private:
    struct State {
        std::function<platform::Awaitable<Success>()> pending;
        platform::Task<Success> started;
    };
    platform::Locked<State> state_;
};

} // namespace vtr
