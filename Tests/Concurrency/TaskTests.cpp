#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using namespace platform;
using namespace std::chrono_literals;

TEST(Task, ReturnsValueOrRethrows) {
    auto ok = spawn([]() -> Awaitable<int> { co_return 42; });
    EXPECT_EQ(ok.blockingValue(), 42);

    auto failing = spawn([]() -> Awaitable<int> {
        throw std::runtime_error("boom");
        co_return 0;
    });
    EXPECT_THROW(failing.blockingValue(), std::runtime_error);
}

TEST(Task, CancelledSleepEndsAtOnceAndRunsNothingAfter) {
    std::atomic<bool> ranAfterSleep{false};
    SerialQueue queue("test.sleep");
    auto task = Task<void>::spawn(queue, [&]() -> Awaitable<void> {
        co_await sleep(10s);
        ranAfterSleep = true;
    });
    std::this_thread::sleep_for(20ms);
    const auto start = std::chrono::steady_clock::now();
    task.cancel();
    EXPECT_THROW(task.blockingValue(), CancellationError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(ranAfterSleep);
}

TEST(Task, UncancelledSleepWakesOnTheInjectedClock) {
    ManualClock clock;
    auto task = spawn([&]() -> Awaitable<bool> {
        co_await sleep(10s, clock);
        co_return co_await isCancelled();
    });
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(9s);
    EXPECT_FALSE(task.isFinished());
    clock.advance(1s);
    EXPECT_FALSE(task.blockingValue());
}
