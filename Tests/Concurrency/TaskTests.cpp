#include "Tests/Support/ParkingProbe.h"

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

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

TEST(Task, NeverStartsInlineInItsCreator) {
    SerialQueue queue("test.inline");
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto [task, ranInline] = queue.sync([&] {
        auto t = Task<void>::spawn(queue, [ran]() -> Awaitable<void> {
            *ran = true;
            co_return;
        });
        return std::pair{t, ran->load()};
    });
    EXPECT_FALSE(ranInline);
    task.blockingValue();
    EXPECT_TRUE(*ran);
}

TEST(Task, CancelledSleepEndsAtOnceAndRunsNothingAfter) {
    std::atomic<bool> ranAfterSleep{false};
    ManualClock clock; // never advanced: only cancellation can end the sleep
    SerialQueue queue("test.sleep");
    auto task = Task<void>::spawn(queue, [&]() -> Awaitable<void> {
        co_await sleep(10s, clock);
        ranAfterSleep = true;
    });
    ASSERT_TRUE(clock.waitForSleepers(1));
    task.cancel();
    EXPECT_THROW(task.blockingValue(), CancellationError);
    EXPECT_FALSE(ranAfterSleep);
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(Task, CancelledContinuousSleepEndsWithinMilliseconds) {
    std::atomic<bool> ranAfterSleep{false};
    SerialQueue queue("test.continuous");
    testsupport::ParkingProbe sleeping(queue);
    auto task = spawn(queue, [&]() -> Awaitable<void> {
        sleeping.arrive();
        co_await sleep(10s);
        ranAfterSleep = true;
    });
    ASSERT_TRUE(sleeping.waitUntilParked()); // the timer is pending: cancellation has to reach it
    const auto start = std::chrono::steady_clock::now();
    task.cancel();
    EXPECT_THROW(task.blockingValue(), CancellationError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s); // 10 s if cancellation did not reach the timer
    EXPECT_FALSE(ranAfterSleep);
}

namespace {

/// The timerfds of this process that run on CLOCK_BOOTTIME, each with the seconds left until it fires
/// (from /proc/self/fdinfo).
std::vector<long> bootTimeTimers() {
    std::vector<long> remaining;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fdinfo")) {
        std::ifstream info(entry.path());
        std::string line;
        bool bootTime = false;
        long seconds = -1;
        while (std::getline(info, line)) {
            if (line.rfind("clockid:", 0) == 0)
                bootTime = std::stoi(line.substr(8)) == CLOCK_BOOTTIME;
            else if (line.rfind("it_value:", 0) == 0)
                seconds = std::stol(line.substr(line.find('(') + 1));
        }
        if (bootTime)
            remaining.push_back(seconds);
    }
    return remaining;
}

} // namespace

TEST(Task, ContinuousSleepWaitsOnTheClockThatCountsSuspendedTime) {
    // A wait on CLOCK_MONOTONIC would end late by however long the machine was suspended: the sleep
    // is a CLOCK_BOOTTIME timer armed for its deadline.
    SerialQueue queue("test.boottime");
    testsupport::ParkingProbe sleeping(queue);
    auto task = spawn(queue, [&]() -> Awaitable<void> {
        sleeping.arrive();
        co_await sleep(1h);
    });
    ASSERT_TRUE(sleeping.waitUntilParked());
    auto timers = bootTimeTimers();
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_GT(timers[0], 3500);
    EXPECT_LE(timers[0], 3600);

    task.cancel();
    EXPECT_THROW(task.blockingValue(), CancellationError);
    EXPECT_TRUE(bootTimeTimers().empty()) << "the timer is closed with its sleep";
}

TEST(Task, UncancelledSleepWakesOnTheInjectedClockAtItsDeadline) {
    ManualClock clock;
    SerialQueue queue("test.deadline");
    auto task = spawn(queue, [&]() -> Awaitable<bool> {
        co_await sleep(10s, clock);
        co_return co_await isCancelled();
    });
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(9s);
    queue.sync([] {}); // a wake that advance() handed to the queue has run by now
    EXPECT_FALSE(task.isFinished());
    EXPECT_EQ(clock.sleeperCount(), 1u);
    clock.advance(1s);
    ASSERT_EQ(clock.sleeperCount(), 0u);
    EXPECT_FALSE(task.blockingValue());
}

TEST(Task, CancelBeforeTheFirstStepIsSeenAtOnce) {
    SerialQueue queue("test.early");
    auto task = queue.sync([&] {
        auto t = Task<bool>::spawn(queue, []() -> Awaitable<bool> { co_return co_await isCancelled(); });
        t.cancel(); // on the task's own queue, before it started
        return t;
    });
    EXPECT_TRUE(task.blockingValue());
    EXPECT_TRUE(task.isCancelled());
}

// The shape of a launch timeout: the timer is due, but the owner cancels the task on the task's own
// queue before the task resumes. The task must see that cancellation.
TEST(Task, CancelOnTheOwnQueueWinsOverAWakeThatHasNotRunYet) {
    ManualClock clock;
    SerialQueue queue("test.owner");
    auto task = Task<bool>::spawn(queue, [&]() -> Awaitable<bool> {
        try {
            co_await sleep(10s, clock);
        } catch (const CancellationError&) {
        }
        co_return co_await isCancelled();
    });
    ASSERT_TRUE(clock.waitForSleepers(1));
    queue.sync([&] {
        clock.advance(10s);
        task.cancel();
    });
    EXPECT_TRUE(task.blockingValue());
}

TEST(Task, UnstructuredTaskDoesNotInheritItsCreatorsCancellation) {
    ManualClock clock;
    auto outer = spawn([&]() -> Awaitable<bool> {
        auto inner = spawn([]() -> Awaitable<bool> { co_return co_await isCancelled(); });
        try {
            co_await sleep(1s, clock);
        } catch (const CancellationError&) {
        }
        co_return co_await inner.value();
    });
    ASSERT_TRUE(clock.waitForSleepers(1));
    outer.cancel();
    EXPECT_FALSE(outer.blockingValue());
}

TEST(Task, AwaitingAValueIsNotEndedByTheWaitersCancellation) {
    ManualClock clock;
    auto worker = spawn([&]() -> Awaitable<int> {
        co_await sleep(1s, clock);
        co_return 5;
    });
    SerialQueue queue("test.waiter");
    testsupport::ParkingProbe waiting(queue);
    auto waiter = spawn(queue, [&]() -> Awaitable<int> {
        waiting.arrive();
        co_return co_await worker.value();
    });
    ASSERT_TRUE(clock.waitForSleepers(1));
    ASSERT_TRUE(waiting.waitUntilParked());
    queue.sync([&] { waiter.cancel(); }); // on the waiter's queue the cancellation is delivered at once
    queue.sync([] {});                    // and a wake it caused has run by now
    EXPECT_FALSE(waiter.isFinished());
    clock.advance(1s);
    EXPECT_EQ(waiter.blockingValue(), 5);
    EXPECT_FALSE(worker.isCancelled());
}

TEST(Task, CheckCancellationThrowsOnlyOnceCancelled) {
    ManualClock clock;
    auto task = spawn([&]() -> Awaitable<int> {
        co_await checkCancellation();
        try {
            co_await sleep(1s, clock);
        } catch (const CancellationError&) {
        }
        co_await checkCancellation();
        co_return 1;
    });
    ASSERT_TRUE(clock.waitForSleepers(1));
    task.cancel();
    EXPECT_THROW(task.blockingValue(), CancellationError);
}

TEST(Task, ATaskDestroyedWhileParkedLeavesNothingForALaterTaskToRead) {
    // Everything runs on this thread, inside the main queue, so that memory the destroyed task frees
    // is handed to the next task at once (the runtime recycles it per thread).
    auto& queue = MainQueue::shared();
    auto clock = std::make_unique<ManualClock>();
    auto parked = Task<void>::spawn(queue, [&clock]() -> Awaitable<void> { co_await sleep(10s, *clock); });
    ASSERT_TRUE(queue.runUntil([&] { return clock->sleeperCount() == 1; }, std::chrono::seconds(10)));

    // The clock goes away under the sleeping task: its coroutine is destroyed without resuming.
    bool destroyed = false;
    boost::asio::post(queue.executor(), [&] {
        clock.reset();
        parked = Task<void>();
        destroyed = true;
    });
    ASSERT_TRUE(queue.runUntil([&] { return destroyed; }, std::chrono::seconds(10)));

    for (int i = 0; i < 4; ++i) {
        auto later = Task<bool>::spawn(queue, []() -> Awaitable<bool> { co_return co_await isCancelled(); });
        ASSERT_TRUE(queue.runUntil([&] { return later.isFinished(); }, std::chrono::seconds(10)));
        EXPECT_FALSE(later.blockingValue());
    }
}

TEST(Task, SleepWhoseDeadlineHasComeDoesNotWait) {
    ManualClock clock;
    SerialQueue queue("test.due");
    testsupport::ParkingProbe sleeping(queue);
    auto task = spawn(queue, [&]() -> Awaitable<void> {
        sleeping.arrive();
        co_await sleep(0s, clock);
    });
    ASSERT_TRUE(sleeping.waitUntilParked());
    EXPECT_EQ(clock.sleeperCount(), 0u);
    clock.advance(1s); // lets a sleep that parked all the same end, so the test does not hang
    task.blockingValue();
}

TEST(Task, CancelFromAnotherThreadIsSeenBeforeTheTaskSuspends) {
    std::promise<void> running;
    std::promise<void> cancelled;
    auto task = spawn([&]() -> Awaitable<bool> {
        running.set_value();
        cancelled.get_future().wait(); // still inside its first step when cancel() returns
        co_return co_await isCancelled();
    });
    running.get_future().wait();
    task.cancel();
    cancelled.set_value();
    EXPECT_TRUE(task.blockingValue());
}

// A cancel() that has not reached its task yet must stay visible while other tasks start and end.
TEST(Task, AnotherTaskEndingDoesNotHideACancelNotYetDelivered) {
    std::promise<void> running;
    std::promise<void> cancelled;
    auto task = spawn([&]() -> Awaitable<bool> {
        running.set_value();
        cancelled.get_future().wait();
        co_return co_await isCancelled();
    });
    running.get_future().wait();
    task.cancel();
    auto other = spawn([]() -> Awaitable<bool> { co_return co_await isCancelled(); });
    EXPECT_FALSE(other.blockingValue());
    cancelled.set_value();
    EXPECT_TRUE(task.blockingValue());
}
