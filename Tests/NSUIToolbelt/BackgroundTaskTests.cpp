/*
 * Checks that awaiting a task through wrapInBackgroundTaskIfAvailable is enclosed by one begin and
 * one end on the application. The fixture joins a manual clock, the shared main queue and a fake
 * application that logs both calls. Time passes only through clock.advance() and the queue is run
 * by hand, so each test decides whether expiry comes inside begin, before the wrapper starts,
 * during the work or after it. With an application the log must come to "begin", "end 7" in each
 * of these cases; what differs is whether the value or a cancellation comes out.
 */
#include "NSUIToolbelt/BackgroundTask.h"

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Foundation/Error.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vtr {
namespace {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

/// Hands out identifiers from 7 and logs begin and end; the test calls `expire` as the platform would.
class FakeApplication final : public BackgroundTaskApplication<int> {
public:
    Log log;
    // Stays callable after endBackgroundTask(), which is how a test can deliver an expiry that
    // comes too late.
    std::function<void()> expire;
    bool expireInsideBegin = false;

    int beginBackgroundTask(std::function<void()> expirationHandler) override {
        log.push_back("begin");
        expire = std::move(expirationHandler);
        // The handler runs here before the caller has received the identifier, so the wrapper
        // learns of the expiry before it knows what to end.
        if (expireInsideBegin) {
            expire();
        }
        return 7;
    }
    // Logging the identifier shows that the wrapper gives back the number that begin returned.
    void endBackgroundTask(int identifier) override { log.push_back("end " + std::to_string(identifier)); }
};

struct BackgroundTaskWrapping : ::testing::Test {
    platform::ManualClock clock;
    platform::MainQueue& queue = platform::MainQueue::shared();
    std::shared_ptr<FakeApplication> application = std::make_shared<FakeApplication>();

    /// Work that takes 10 seconds on the test's clock and yields 42; it honours cancellation.
    platform::Task<int> work() {
        // The coroutine reaches the clock through `this`, so the task has to finish before the
        // fixture is destroyed. Tests whose wrapper leaves the work running cancel it and run it
        // to its end themselves.
        return platform::Task<int>::spawn(queue, [this]() -> platform::Awaitable<int> {
            co_await platform::sleep(10s, clock);
            co_return 42;
        });
    }
    /// Runs the main queue until the work sleeps and the wrapper, started after it, awaits it.
    void runUntilSleeping() {
        // Waits for exactly one sleeper, so only one piece of work may be asleep on the clock when
        // this is called.
        ASSERT_TRUE(queue.runUntil([&] { return clock.sleeperCount() == 1; }));
        while (queue.poll() > 0) {
        }
    }
    template <typename T>
    void runUntilFinished(const platform::Task<T>& task) {
        // A failed ASSERT returns from this helper only; the calling test carries on with its next
        // line.
        ASSERT_TRUE(queue.runUntil([&] { return task.isFinished(); }));
    }
};

TEST_F(BackgroundTaskWrapping, BeginsBeforeTheWorkAndEndsOnceAfterItWithItsIdentifier) {
    auto receiver = work();
    auto wrapper = wrapInBackgroundTaskIfAvailable(receiver, application, TaskPriority::utility, true);
    // The main queue has not run yet, so begin must have been called inside the wrapping call
    // itself and not in the spawned task.
    EXPECT_EQ(application->log, (Log{"begin"}));
    runUntilSleeping();
    clock.advance(10s);
    runUntilFinished(wrapper);
    EXPECT_EQ(wrapper.blockingValue(), 42);
    application->expire(); // late expiry: the task was given back already
    EXPECT_EQ(application->log, (Log{"begin", "end 7"}));
}

TEST_F(BackgroundTaskWrapping, ExpiryDuringTheWorkWithCancelEndsAndCancelsEverything) {
    auto receiver = work();
    auto wrapper = wrapInBackgroundTaskIfAvailable(receiver, application, std::nullopt, true);
    runUntilSleeping();
    application->expire();
    EXPECT_EQ(application->log, (Log{"begin", "end 7"})); // given back at once
    // The clock is never advanced here, so the 10 second sleep can end only by cancellation.
    runUntilFinished(wrapper);
    EXPECT_TRUE(receiver.isCancelled());
    EXPECT_THROW(wrapper.blockingValue(), platform::CancellationError);
    EXPECT_EQ(application->log, (Log{"begin", "end 7"}));
}

TEST_F(BackgroundTaskWrapping, ExpiryDuringTheWorkWithoutCancelStillDeliversTheValue) {
    auto receiver = work();
    auto wrapper = wrapInBackgroundTaskIfAvailable(receiver, application, std::nullopt, false);
    runUntilSleeping();
    application->expire();
    EXPECT_EQ(application->log, (Log{"begin", "end 7"}));
    // Expiry gave back only the background task. The wrapper still awaits the work, which wakes
    // once the full 10 seconds have passed.
    clock.advance(10s);
    runUntilFinished(wrapper);
    EXPECT_EQ(wrapper.blockingValue(), 42);
    EXPECT_FALSE(receiver.isCancelled());
    EXPECT_EQ(application->log, (Log{"begin", "end 7"}));
}

TEST_F(BackgroundTaskWrapping, ExpiryBeforeTheWrapperStartsCancelsWithoutAwaitingTheWork) {
    for (bool cancelOnExpiration : {true, false}) {
        // Work that does not end while the test runs: a wrapper awaiting it would not finish.
        auto receiver = platform::Task<int>::spawn(queue, [this]() -> platform::Awaitable<int> {
            co_await platform::sleep(1h, clock);
            co_return 1;
        });
        // A new application for each round, so that the log starts empty.
        application = std::make_shared<FakeApplication>();
        auto wrapper =
            wrapInBackgroundTaskIfAvailable(receiver, application, std::nullopt, cancelOnExpiration);
        application->expire(); // before the main queue has run the wrapper
        runUntilFinished(wrapper);
        EXPECT_THROW(wrapper.blockingValue(), platform::CancellationError) << cancelOnExpiration;
        // Holds even when cancelOnExpiration is true: the wrapper never began to await the work,
        // so it passes no cancellation on to it.
        EXPECT_FALSE(receiver.isCancelled()) << cancelOnExpiration;
        EXPECT_EQ(application->log, (Log{"begin", "end 7"})) << cancelOnExpiration;
        receiver.cancel(); // let it go before the next round
        runUntilFinished(receiver);
    }
}

TEST_F(BackgroundTaskWrapping, AnApplicationThatExpiresInsideBeginEndsTheTaskOnce) {
    application->expireInsideBegin = true;
    auto receiver = work();
    auto wrapper = wrapInBackgroundTaskIfAvailable(receiver, application, std::nullopt, true);
    // By the time the call returns the task has been ended with 7, although the expiry came before
    // that number was known.
    EXPECT_EQ(application->log, (Log{"begin", "end 7"}));
    runUntilFinished(wrapper);
    EXPECT_THROW(wrapper.blockingValue(), platform::CancellationError);
    EXPECT_EQ(application->log, (Log{"begin", "end 7"}));
    receiver.cancel();
    runUntilFinished(receiver);
}

TEST_F(BackgroundTaskWrapping, WithoutAnApplicationItPassesValuesErrorsAndCancellationThrough) {
    auto receiver = work();
    auto wrapper = wrapInBackgroundTaskIfAvailable(receiver, nullptr, std::nullopt, true);
    runUntilSleeping();
    clock.advance(10s);
    runUntilFinished(wrapper);
    EXPECT_EQ(wrapper.blockingValue(), 42);

    auto failing = platform::Task<int>::spawn(queue, []() -> platform::Awaitable<int> {
        // The co_return after the throw is never reached, but it makes this lambda a coroutine.
        // Without it the exception would leave the call itself and not the awaited result.
        throw platform::GenericError("Test", 3, "failed");
        co_return 0;
    });
    auto failingWrapper = wrapInBackgroundTaskIfAvailable(failing, nullptr, std::nullopt, false);
    runUntilFinished(failingWrapper);
    EXPECT_THROW(failingWrapper.blockingValue(), platform::GenericError);

    auto cancelled = work();
    auto cancelledWrapper = wrapInBackgroundTaskIfAvailable(cancelled, nullptr, std::nullopt, false);
    runUntilSleeping();
    // Cancelling the wrapper reaches the wrapped task although the last argument is false; that
    // argument governs expiry only.
    cancelledWrapper.cancel();
    runUntilFinished(cancelledWrapper);
    EXPECT_TRUE(cancelled.isCancelled());
    EXPECT_THROW(cancelledWrapper.blockingValue(), platform::CancellationError);
}

} // namespace
} // namespace vtr
