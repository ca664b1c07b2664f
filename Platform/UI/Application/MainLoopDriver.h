#pragma once

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/MainQueue.h"

#include <chrono>
#include <cstddef>
#include <functional>

namespace platform::ui {

/// Drives the main actor by hand in tests: moves a `ManualClock` forward and runs the main queue
/// until nothing is ready, so that delayed blocks and tasks sleeping on the clock run exactly when
/// the test says. Runs on the main thread.
class MainLoopDriver {
public:
    explicit MainLoopDriver(ManualClock& clock, MainQueue& queue = MainQueue::shared())
        : clock_(clock), queue_(queue) {}

    /// Runs the queue until an empty pass; returns how many items ran. A queue that never empties
    /// (work that re-posts itself forever) stops it after `maxItems`.
    std::size_t runUntilIdle(std::size_t maxItems = 100000) {
        std::size_t total = 0;
        while (total < maxItems) {
            const std::size_t ran = queue_.poll();
            if (ran == 0) {
                break;
            }
            total += ran;
        }
        return total;
    }

    /// Moves the clock forward by `by`, then runs the queue until idle.
    void advance(Clock::Duration by) {
        runUntilIdle();
        clock_.advance(by);
        runUntilIdle();
    }

    /// Runs the queue until `done()` holds, or `timeout` of real time passes; for results that come
    /// from other threads. Returns whether `done()` held.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return queue_.runUntil(done, timeout);
    }

    ManualClock& clock() const { return clock_; }

private:
    ManualClock& clock_;
    MainQueue& queue_;
};

} // namespace platform::ui
