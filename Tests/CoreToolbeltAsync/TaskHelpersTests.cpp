/*
 * Checks helpers for coroutine tasks: a lazily started shared run, time measurement, forwarded
 * cancellation, an ordered parallel map and collecting the results of a group. Where timing
 * matters, a test waits until the expected number of coroutines sleep on a manual clock, then
 * advances it or cancels, and finally joins with blockingValue. Many lambdas borrow the test's
 * locals by reference, so their tasks must be joined before those locals go away.
 */
#include "CoreToolbelt/LazyTask.h"
#include "CoreToolbelt/TaskHelpers.h"

#include "Platform/Concurrency/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace vtr;
using platform::Awaitable;
using namespace std::chrono_literals;

TEST(LazyTask, RunsItsBodyOnceFor100ConcurrentAwaiters) {
    platform::ManualClock clock;
    std::atomic<int> runs{0};
    LazyTask<int> lazy([&]() -> Awaitable<int> {
        runs.fetch_add(1);
        co_await platform::sleep(1s, clock); // keeps every caller waiting on the one run
        co_return 42;
    });
    std::vector<platform::Task<int>> callers;
    for (int i = 0; i < 100; ++i) {
        callers.push_back(platform::spawn([&]() -> Awaitable<int> { co_return co_await lazy(); }));
    }
    // One sleeper shows that the body has started, not that all 100 callers are waiting yet. A
    // caller that arrives after the advance must still get 42 without a second run.
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(1s);
    for (auto& caller : callers) {
        EXPECT_EQ(caller.blockingValue(), 42);
    }
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(LazyTask, NeverCalledNeverRunsAndAFailureIsNotRetried) {
    std::atomic<int> runs{0};
    {
        // Built and destroyed without a call, so the body must leave the counter at 0 for the
        // second half of the test.
        LazyTask<int> idle([&]() -> Awaitable<int> {
            runs.fetch_add(1);
            co_return 1;
        });
    }
    EXPECT_EQ(runs, 0);

    LazyTask<int> failing([&]() -> Awaitable<int> {
        runs.fetch_add(1);
        throw std::runtime_error("E");
        // Never reached, but the co_return makes the lambda a coroutine, so the exception surfaces
        // when the result is awaited rather than when the lambda is called.
        co_return 0;
    });
    auto call = [&] {
        return platform::spawn([&]() -> Awaitable<int> { co_return co_await failing(); }).blockingValue();
    };
    // The first call runs the body and the second gets the stored failure, which is why the
    // counter ends at 1.
    EXPECT_THROW(call(), std::runtime_error);
    EXPECT_THROW(call(), std::runtime_error);
    EXPECT_EQ(runs, 1);
}

TEST(LazyTask, CancellingTheOnlyCallerLetsTheTaskFinishAndTheCallerGetsItsOutcome) {
    platform::ManualClock clock;
    LazyTask<std::string> lazy([&]() -> Awaitable<std::string> {
        co_await platform::sleep(1s, clock);
        co_return "done";
    });
    auto caller = platform::spawn([&]() -> Awaitable<std::string> { co_return co_await lazy(); });
    ASSERT_TRUE(clock.waitForSleepers(1));
    // If the cancellation reached the body, its sleep would throw CancellationError and "done"
    // would not come back.
    caller.cancel();
    clock.advance(1s);
    EXPECT_EQ(caller.blockingValue(), "done");
}

namespace {

// Returns the instants it is given, one per read.
class ScriptedInstants final : public CurrentInstantProvider {
public:
    explicit ScriptedInstants(std::vector<platform::ContinuousClock::time_point> instants)
        : instants_(std::move(instants)) {}
    // The read counter is mutable because now() is const. Reading past the end of the list throws
    // std::out_of_range, so a surplus read does not go unnoticed.
    platform::ContinuousClock::time_point now() const override { return instants_.at(reads_++); }

private:
    std::vector<platform::ContinuousClock::time_point> instants_;
    mutable std::size_t reads_ = 0;
};

} // namespace

TEST(Measure, DurationIsEndMinusStartAndFailuresKeepIt) {
    const platform::ContinuousClock::time_point origin(1000s);
    // Two measurements share this list and use two instants each: 12.5 s minus 10 s gives 2500 ms
    // both times. An extra read in the first one would shift the second.
    ScriptedInstants provider({origin + 10s, origin + 12500ms, origin + 10s, origin + 12500ms});
    auto [duration, value] = platform::spawn([&]() {
                                 return measure(provider, []() -> Awaitable<int> { co_return 3; });
                             }).blockingValue();
    EXPECT_EQ(duration, platform::Duration::milliseconds(2500));
    EXPECT_EQ(value, 3);

    auto [failedDuration, result] = platform::spawn([&]() {
                                        // Unlike measure, this puts the thrown error into the
                                        // result, so the duration is still returned; get()
                                        // rethrows the error.
                                        return measureResult(provider, []() -> Awaitable<int> {
                                            throw std::runtime_error("E");
                                            co_return 0;
                                        });
                                    }).blockingValue();
    EXPECT_EQ(failedDuration, platform::Duration::milliseconds(2500));
    EXPECT_FALSE(result.isSuccess());
    EXPECT_THROW(result.get(), std::runtime_error);

    // The value is handed over, not copied: one that can only be moved comes through.
    ScriptedInstants again({origin, origin});
    const int owned =
        platform::spawn([&]() -> Awaitable<int> {
            auto [ignored, pointer] = co_await measure(
                again, []() -> Awaitable<std::unique_ptr<int>> { co_return std::make_unique<int>(4); });
            // Only the int leaves the coroutine, so the pointer has to come through measure but
            // not through the task.
            co_return *pointer;
        }).blockingValue();
    EXPECT_EQ(owned, 4);
}

TEST(ValueForwardingCancellations, CancellingTheWaiterCancelsTheTaskAndHandsBackItsOutcome) {
    platform::ManualClock clock;
    // Turns its own cancellation into a normal result, so the text tells which way it ended. The
    // clock is not advanced here, so "finished" cannot come up.
    auto work = platform::spawn([&]() -> Awaitable<std::string> {
        try {
            co_await platform::sleep(10s, clock);
        } catch (const platform::CancellationError&) {
            co_return "stopped";
        }
        co_return "finished";
    });
    auto waiter = platform::spawn(
        [&]() -> Awaitable<std::string> { co_return co_await valueForwardingCancellations(work); });
    // The one sleeper is the work. The waiter may not have reached its co_await yet, and the
    // cancellation has to get through in either case.
    ASSERT_TRUE(clock.waitForSleepers(1));
    waiter.cancel();
    EXPECT_EQ(waiter.blockingValue(), "stopped");
    EXPECT_TRUE(work.isCancelled());
}

TEST(ValueForwardingCancellations, AnAlreadyCancelledWaiterCancelsTheTaskAtOnce) {
    platform::ManualClock clock;
    auto work = platform::spawn([&]() -> Awaitable<bool> {
        try {
            co_await platform::sleep(10s, clock);
        } catch (const platform::CancellationError&) {
        }
        // Reports whether this task itself was cancelled, which the swallowed exception would
        // otherwise hide.
        co_return co_await platform::isCancelled();
    });
    auto waiter = platform::spawn([&]() -> Awaitable<bool> {
        try {
            // Holds the waiter back from the forwarding call. Cancelling ends this sleep, and the
            // empty catch lets the coroutine go on to that call with its cancellation already set.
            co_await platform::sleep(1s, clock);
        } catch (const platform::CancellationError&) {
        }
        co_return co_await valueForwardingCancellations(work);
    });
    // Two sleepers mean that both the work and the waiter are suspended, so the waiter has not yet
    // reached the forwarding call.
    ASSERT_TRUE(clock.waitForSleepers(2));
    waiter.cancel();
    EXPECT_TRUE(waiter.blockingValue());
}

TEST(ParallelCompactMap, KeepsInputOrderAndDropsMissingResults) {
    platform::ManualClock clock;
    const std::vector<int> input{3, 1, 2};
    auto task = platform::spawn([&]() {
        // Input 3 sleeps longest but must stay first: 3 gives 6, 1 is dropped and 2 gives 4, so
        // the result is {6, 4}.
        return parallelCompactMap(input, [&clock](int n) -> Awaitable<std::optional<int>> {
            co_await platform::sleep(std::chrono::seconds(n), clock);
            co_return n == 1 ? std::nullopt : std::optional<int>(n * 2);
        });
    });
    ASSERT_TRUE(clock.waitForSleepers(3)); // all three run at once
    clock.advance(3s);
    EXPECT_EQ(task.blockingValue(), (std::vector<int>{6, 4}));

    const std::vector<int> empty;
    auto none = platform::spawn([&]() {
        return parallelCompactMap(empty, [](int n) -> Awaitable<std::optional<int>> { co_return n; });
    });
    EXPECT_TRUE(none.blockingValue().empty());
}

TEST(TaskGroupCollect, GathersChildResultsOrIsEmpty) {
    auto empty = platform::spawn([]() {
        // With no children, collect must come back with an empty result instead of waiting for
        // one.
        return platform::withTaskGroup<int>([](platform::TaskGroup<int>& group) { return collect(group); });
    });
    EXPECT_TRUE(empty.blockingValue().empty());

    auto three = platform::spawn([]() {
        return platform::withTaskGroup<int>([](platform::TaskGroup<int>& group) {
            for (int i = 1; i <= 3; ++i) {
                group.addTask([i]() -> Awaitable<int> { co_return i; });
            }
            return collect(group);
        });
    });
    auto results = three.blockingValue();
    // The children may finish in any order, so the results are sorted before they are compared.
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<int>{1, 2, 3}));

    auto failing = platform::spawn([]() {
        return platform::withTaskGroup<int>([](platform::TaskGroup<int>& group) {
            // The child's exception has to pass through collect and the group and come out of
            // blockingValue.
            group.addTask([]() -> Awaitable<int> {
                throw std::runtime_error("child failed");
                co_return 0;
            });
            return collect(group);
        });
    });
    EXPECT_THROW(failing.blockingValue(), std::runtime_error);
}
