#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

/// How long a test waits for something that should happen soon: a guard against hangs, never a
/// timing assertion.
inline constexpr auto kPatience = std::chrono::seconds(60);

/// Polls state that only another process changes (a file it writes, a socket it binds) until
/// `condition` holds or `patience` runs out; returns whether it held. State of this process is
/// waited for through its own hooks and condition variables instead.
template <typename Condition>
bool pollUntil(Condition&& condition, std::chrono::steady_clock::duration patience = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace testsupport
