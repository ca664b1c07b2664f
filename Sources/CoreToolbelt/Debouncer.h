#pragma once

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Locked.h"

#include <functional>
#include <memory>
#include <utility>

namespace vtr {

/// Calls an asynchronous action on the main queue `delay` after the last trigger: each trigger
/// cancels the pending call and schedules its own, so a burst of triggers runs the action once.
/// Cancellation is silent. Destroying the debouncer cancels the pending call.
class Debouncer {
public:
    using Action = std::function<platform::Awaitable<void>()>;

    Debouncer(platform::Clock::Duration delay, Action action,
              platform::Clock& clock = platform::Clock::continuous(),
              platform::MainQueue& mainQueue = platform::MainQueue::shared())
        : delay_(delay), action_(std::make_shared<Action>(std::move(action))), clock_(clock),
          mainQueue_(mainQueue) {}

    Debouncer(const Debouncer&) = delete;
    Debouncer& operator=(const Debouncer&) = delete;

    ~Debouncer() {
        task_.withLock([](platform::Task<void>& task) { task.cancel(); });
    }

    /// Cancels the pending call, if any, and schedules a new one.
    void trigger() {
        auto next =
            platform::Task<void>::spawn(mainQueue_, [delay = delay_, action = action_, &clock = clock_]() {
                return body(delay, action, clock);
            });
        auto previous = task_.withLock([&](platform::Task<void>& task) { return std::exchange(task, next); });
        previous.cancel();
    }

    /// Cancels the pending call, if any.
    void cancel() {
        task_.withLock([](platform::Task<void>& task) { task.cancel(); });
    }

private:
    // Copies of the delay and the action, so that a call outliving its debouncer touches nothing of it.
    static platform::Awaitable<void> body(platform::Clock::Duration delay, std::shared_ptr<Action> action,
                                          platform::Clock& clock) {
        try {
            co_await platform::sleep(delay, clock);
        } catch (const platform::CancellationError&) {
            co_return;
        }
        if (co_await platform::isCancelled()) {
            co_return;
        }
        co_await (*action)();
    }

    const platform::Clock::Duration delay_;
    const std::shared_ptr<Action> action_;
    platform::Clock& clock_;
    platform::MainQueue& mainQueue_;
    platform::Locked<platform::Task<void>> task_;
};

} // namespace vtr
