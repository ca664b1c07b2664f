#pragma once

#include "Tests/Support/Patience.h"

#include "Platform/Concurrency/SerialQueue.h"

#include <chrono>
#include <future>

namespace testsupport {

/// Tells a test when a task on a serial queue is parked in the wait under test, so that the test acts
/// on exactly that state. The task calls `arrive()` right before it awaits; awaiting reaches the park
/// within the same work item of the queue (a suspension hands over its resumption at once, on the
/// task's executor), so once the task has arrived and the queue has run one more item, the task is
/// parked there, or past it when the wait ended at once.
class ParkingProbe {
public:
    explicit ParkingProbe(platform::SerialQueue& queue) : queue_(queue), arrived_(promise_.get_future()) {}

    /// Called by the task, on the queue, right before it awaits.
    void arrive() {
        queue_.preconditionIsCurrent();
        promise_.set_value();
    }

    /// Blocks until the task has arrived and the queue has finished the work item it arrived in;
    /// false when the task does not arrive within `patience`.
    bool waitUntilParked(std::chrono::steady_clock::duration patience = kPatience) {
        if (arrived_.wait_for(patience) != std::future_status::ready) {
            return false;
        }
        queue_.sync([] {});
        return true;
    }

private:
    platform::SerialQueue& queue_;
    std::promise<void> promise_;
    std::future<void> arrived_;
};

} // namespace testsupport
