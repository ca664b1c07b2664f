#pragma once

// Runs two pieces of work on two threads that start at the same moment and waits for both: how a
// test makes two callers race, round after round.

#include <functional>
#include <latch>
#include <thread>

namespace testsupport {

/// `first` runs on the calling thread, `second` on another; both begin once both threads are ready.
inline void runTogether(const std::function<void()>& first, const std::function<void()>& second) {
    std::latch start(2);
    std::jthread other([&] {
        start.arrive_and_wait();
        second();
    });
    start.arrive_and_wait();
    first();
}

} // namespace testsupport
