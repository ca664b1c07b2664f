#pragma once

#include <chrono>
#include <ctime>

namespace platform {

/// Swift's ContinuousClock: monotonic and keeps counting while the machine sleeps
/// (CLOCK_BOOTTIME). A chrono clock, so Asio timers can run on it.
struct ContinuousClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ContinuousClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept {
        timespec ts{};
        clock_gettime(CLOCK_BOOTTIME, &ts);
        return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
    }
};

} // namespace platform
