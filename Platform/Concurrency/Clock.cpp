#include "Platform/Concurrency/Clock.h"

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/CancellationError.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/error.hpp>

namespace platform {

namespace {

class ContinuousSleepClock final : public Clock {
public:
    Instant now() const override { return ContinuousClock::now(); }

    Awaitable<void> sleepUntil(Instant deadline) override {
        co_await checkCancellation();
        boost::asio::basic_waitable_timer<ContinuousClock> timer(co_await boost::asio::this_coro::executor,
                                                                 deadline);
        auto [error] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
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
