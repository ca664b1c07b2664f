#pragma once

#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/Suspension.h"
#include "Platform/Foundation/ContinuousClock.h"
#include "Platform/Foundation/Locked.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace platform {

/// A source of time that tasks can sleep on. Production code sleeps on `Clock::continuous()`
/// (CLOCK_BOOTTIME, keeps counting while the machine sleeps); tests inject a `ManualClock` and move
/// time forward themselves, so timeouts are tested without waiting for them.
class Clock {
public:
    using Instant = ContinuousClock::time_point;
    using Duration = ContinuousClock::duration;

    virtual ~Clock() = default;

    virtual Instant now() const = 0;

    /// Suspends the calling task until `deadline`. Throws CancellationError when the task is (or
    /// becomes) cancelled; a pending sleep ends at once then.
    virtual Awaitable<void> sleepUntil(Instant deadline) = 0;

    /// The process's continuous clock.
    static Clock& continuous();
};

/// `Task.sleep(for:)` on `clock` (the continuous clock unless one is injected), without tolerance.
Awaitable<void> sleep(Clock::Duration duration, Clock& clock = Clock::continuous());
/// `Task.sleep(until:)`.
Awaitable<void> sleepUntil(Clock::Instant deadline, Clock& clock = Clock::continuous());

/// A clock for tests: time stands still until `advance` moves it, which wakes every sleeper whose
/// deadline has come. Sleepers continue on their own executors.
class ManualClock : public Clock {
public:
    /// Starts at an arbitrary fixed instant (one hour after the clock's epoch).
    ManualClock();
    explicit ManualClock(Instant start);

    Instant now() const override;
    Awaitable<void> sleepUntil(Instant deadline) override;

    /// Moves time forward and wakes the sleepers that are due.
    void advance(Duration by);

    /// Sleepers currently waiting on this clock.
    std::size_t sleeperCount() const;

    /// Blocks the calling thread until at least `count` sleepers wait, or `timeout` of real time
    /// passes; returns whether they did. Lets a test know a task reached its sleep before advancing.
    bool waitForSleepers(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    struct Sleeper {
        Instant deadline;
        Resumption resumption;
    };
    struct State {
        Instant now;
        std::vector<Sleeper> sleepers;
    };
    Locked<State> state_;
    // Wake waitForSleepers when a sleeper arrives. The mutex orders the signal after a waiter's check
    // of the count, so no arrival is missed; it guards no state.
    mutable std::mutex arrivalMutex_;
    mutable std::condition_variable arrival_;
};

} // namespace platform
