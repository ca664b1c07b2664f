#include "Platform/Concurrency/Clock.h"

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/CancellationError.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <cerrno>
#include <sys/timerfd.h>
#include <system_error>

namespace platform {

namespace {

class ContinuousSleepClock final : public Clock {
public:
    Instant now() const override { return ContinuousClock::now(); }

    // Asio's timers wait on CLOCK_MONOTONIC, which stands still while the machine is suspended, so a
    // sleep would end late by the time spent suspended. A timerfd on CLOCK_BOOTTIME, armed with the
    // absolute deadline, fires when that clock reaches it, suspended time included.
    Awaitable<void> sleepUntil(Instant deadline) override {
        co_await checkCancellation();
        if (deadline <= now()) {
            co_return;
        }
        int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK);
        if (fd < 0) {
            throw std::system_error(errno, std::generic_category(), "timerfd_create");
        }
        boost::asio::posix::stream_descriptor timer(co_await boost::asio::this_coro::executor, fd);
        const auto sinceEpoch = deadline.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
        itimerspec expiry{};
        expiry.it_value.tv_sec = static_cast<time_t>(seconds.count());
        expiry.it_value.tv_nsec = static_cast<long>((sinceEpoch - seconds).count());
        if (::timerfd_settime(fd, TFD_TIMER_ABSTIME, &expiry, nullptr) != 0) {
            throw std::system_error(errno, std::generic_category(), "timerfd_settime");
        }
        auto [error] = co_await timer.async_wait(boost::asio::posix::descriptor_base::wait_read,
                                                 boost::asio::as_tuple(boost::asio::use_awaitable));
        if (error == boost::asio::error::operation_aborted) {
            throw CancellationError();
        }
    }
};

} // namespace

Clock& Clock::continuous() {
    // Never destroyed: a task may still sleep on it while the process exits.
    static auto* clock = new ContinuousSleepClock();
    return *clock;
}

Awaitable<void> sleep(Clock::Duration duration, Clock& clock) {
    co_await clock.sleepUntil(clock.now() + duration);
}

Awaitable<void> sleepUntil(Clock::Instant deadline, Clock& clock) {
    co_await clock.sleepUntil(deadline);
}

// MARK: ManualClock

ManualClock::ManualClock() : ManualClock(Instant(std::chrono::hours(1))) {}

ManualClock::ManualClock(Instant start) : state_(State{start, {}}) {}

Clock::Instant ManualClock::now() const {
    return state_.withLock([](const State& s) { return s.now; });
}

Awaitable<void> ManualClock::sleepUntil(Instant deadline) {
    co_await checkCancellation();
    auto park = [this, deadline](const Resumption& r) {
        const bool due = state_.withLock([&](State& s) {
            if (deadline <= s.now) {
                return true;
            }
            s.sleepers.push_back(Sleeper{deadline, r});
            return false;
        });
        if (due) {
            r.resume();
            return;
        }
        // Signalled under the mutex: a waiter that then returns and destroys the clock cannot
        // overtake the signal.
        std::lock_guard signal(arrivalMutex_);
        arrival_.notify_all();
    };
    // Named, not temporaries: g++ 12 destroys capturing lambda temporaries of a co_await expression twice.
    std::function<void(const Resumption&)> onCancel = wakeAsCancelled;
    const Wake wake = co_await suspend(std::move(park), std::move(onCancel));
    if (wake == Wake::cancelled) {
        throw CancellationError();
    }
}

void ManualClock::advance(Duration by) {
    std::vector<Resumption> due;
    state_.withLock([&](State& s) {
        s.now += by;
        std::erase_if(s.sleepers, [&](const Sleeper& sleeper) {
            if (sleeper.resumption.isDone()) {
                return true;
            }
            if (sleeper.deadline <= s.now) {
                due.push_back(sleeper.resumption);
                return true;
            }
            return false;
        });
    });
    for (auto& r : due) {
        r.resume();
    }
}

std::size_t ManualClock::sleeperCount() const {
    return state_.withLock([](const State& s) {
        return static_cast<std::size_t>(std::count_if(
            s.sleepers.begin(), s.sleepers.end(), [](const Sleeper& x) { return !x.resumption.isDone(); }));
    });
}

bool ManualClock::waitForSleepers(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(arrivalMutex_);
    return arrival_.wait_for(lock, timeout, [&] { return sleeperCount() >= count; });
}

} // namespace platform
