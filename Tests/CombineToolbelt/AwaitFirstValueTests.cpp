/*
 * Checks awaiting the first value of a publisher from a coroutine, and pairing each value with the
 * one before it. Each wait runs in a spawned task, and the test thread collects its result or
 * exception through `blockingValue`. The timeouts use a manual clock, so they run out only if a
 * test advances it. A test that acts in the middle of a wait first makes sure that the wait has
 * begun, through `waitForSleepers` or a parking probe; otherwise its send, cancel or advance could
 * come too early.
 */
#include "Tests/Support/ParkingProbe.h"

#include "CombineToolbelt/AwaitFirstValue.h"
#include "CombineToolbelt/WithPrevious.h"

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Task.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using namespace platform;
using namespace platform::combine;
using namespace std::chrono_literals;
using vtr::awaitFirstValue;
using vtr::Result;
using vtr::TimeoutError;

// Named, not anonymous: a type without linkage inside the timeout's task frame makes GCC warn.
namespace awaitfirstvaluetests {

// Sent as a publisher's failure and thrown to the awaiting caller unchanged, so a test can catch
// it by this type.
struct Failed {
    int code;
};

} // namespace awaitfirstvaluetests

using awaitfirstvaluetests::Failed;

namespace {

// A manual clock that stays until the process ends: a timer stopped at the end of a wait may still be
// winding down on the timeout queue when the test returns.
ManualClock& makeClock() {
    // The vector is never deleted, so no clock is destroyed at exit either. Holding the clocks by
    // pointer keeps the returned references valid when the vector grows.
    static auto* clocks = new std::vector<std::unique_ptr<ManualClock>>();
    return *clocks->emplace_back(std::make_unique<ManualClock>());
}

} // namespace

TEST(AwaitFirstValue, SilentPublisherTimesOutNoEarlierThanTheTimeout) {
    ManualClock& clock = makeClock();
    PassthroughSubject<int> silent;
    auto task = spawn([&]() -> Awaitable<int> { co_return co_await awaitFirstValue(silent, 100ms, clock); });
    ASSERT_TRUE(clock.waitForSleepers(1));
    // 99ms and then 1ms: the timeout must hold at one millisecond short of 100 and fire exactly
    // there.
    clock.advance(99ms);
    EXPECT_EQ(clock.sleeperCount(), 1u); // still waiting
    clock.advance(1ms);
    try {
        task.blockingValue();
        // Reached only if nothing was thrown, so that a missing timeout fails the test instead of
        // passing unnoticed.
        ADD_FAILURE() << "no timeout";
    } catch (const TimeoutError& error) {
        EXPECT_EQ(error.domain(), "CombineToolbelt.TimeoutError");
        EXPECT_EQ(error.code(), 1);
    }
    EXPECT_EQ(vtr::awaitFirstValueTimeoutQueue().label(), "com.veltra.toolbelt.awaitFirstValue.timeout");
}

TEST(AwaitFirstValue, ReturnsAtOnceWhatThePublisherAlreadyHoldsOrHowItEnded) {
    ManualClock& clock = makeClock(); // never advanced: nothing below may wait for the timeout
    CurrentValueSubject<int> holding(7);
    EXPECT_EQ(spawn([&]() -> Awaitable<int> {
                  co_return co_await awaitFirstValue(holding, 1h, clock);
              }).blockingValue(),
              7);

    PassthroughSubject<int> empty;
    // Ended without a value and with no substitute given: the caller gets the TimeoutError at
    // once, although no time has passed.
    empty.send(Completion<Never>::finished());
    EXPECT_THROW(spawn([&]() -> Awaitable<int> {
                     co_return co_await awaitFirstValue(empty, 1h, clock);
                 }).blockingValue(),
                 TimeoutError);

    PassthroughSubject<int, Failed> failed;
    failed.send(Completion<Failed>::failure(Failed{3}));
    auto failing = spawn([&]() -> Awaitable<int> {
        // The substitute result would be 0, but it must not hide a failure: Failed{3} is thrown
        // instead.
        co_return co_await awaitFirstValue(
            failed, 1h, [] { return Result<int>::success(0); }, clock);
    });
    try {
        failing.blockingValue();
        ADD_FAILURE() << "the failure was not thrown";
    } catch (const Failed& failure) {
        EXPECT_EQ(failure.code, 3);
    }

    PassthroughSubject<int, Failed> finished;
    finished.send(Completion<Failed>::finished());
    EXPECT_EQ(spawn([&]() -> Awaitable<int> {
                  co_return co_await awaitFirstValue(
                      finished, 1h, [] { return Result<int>::success(42); }, clock);
              }).blockingValue(),
              42); // no value: the timeout result stands in
}

TEST(AwaitFirstValue, ValueSentWhileWaitingIsReturned) {
    ManualClock& clock = makeClock();
    PassthroughSubject<int> subject;
    SerialQueue queue("test.awaitFirstValue");
    testsupport::ParkingProbe probe(queue);
    auto task = spawn(queue, [&]() -> Awaitable<int> {
        probe.arrive();
        co_return co_await awaitFirstValue(subject, 1s, clock);
    });
    ASSERT_TRUE(probe.waitUntilParked()); // subscribed and asking for one value
    // A passthrough subject keeps nothing: sent before the task had subscribed, the 5 would be
    // lost, and since the clock never moves the wait would not end.
    subject.send(5);
    EXPECT_EQ(task.blockingValue(), 5);
}

TEST(AwaitFirstValue, CancelledCallerGetsTheCancellationError) {
    ManualClock& clock = makeClock();
    PassthroughSubject<int> silent;
    auto task = spawn([&]() -> Awaitable<int> { co_return co_await awaitFirstValue(silent, 1h, clock); });
    ASSERT_TRUE(clock.waitForSleepers(1));
    task.cancel();
    // The clock has not moved, so this error can only stem from the cancel, not from the timeout.
    EXPECT_THROW(task.blockingValue(), CancellationError);
}

TEST(WithPrevious, PairsEachValueWithTheOneBefore) {
    using Pair = vtr::PreviousAndCurrent<int>;
    PassthroughSubject<int, Failed> subject;
    std::vector<Pair> pairs;
    // Three outcomes can be told apart: empty means no completion yet, 0 a finish, any other
    // number the code of the failure.
    std::optional<int> failure;
    auto cancellable = vtr::withPrevious(subject).sink(
        [&](const Completion<Failed>& c) { failure = c.failure() ? c.failure()->code : 0; },
        [&](Pair pair) { pairs.push_back(pair); });
    subject.send(1);
    subject.send(2);
    subject.send(3);
    subject.send(Completion<Failed>::failure(Failed{4}));
    // Three values give three pairs; the first has no predecessor, hence the `nullopt`.
    EXPECT_EQ(pairs, (std::vector<Pair>{{std::nullopt, 1}, {1, 2}, {2, 3}}));
    EXPECT_EQ(failure, 4);

    PassthroughSubject<int> empty;
    bool finished = false;
    auto none = vtr::withPrevious(empty).sink([&](const Completion<Never>&) { finished = true; },
                                              [&](Pair pair) { pairs.push_back(pair); });
    empty.send(Completion<Never>::finished());
    EXPECT_TRUE(finished);
    // Still the three pairs from above: a publisher that finishes without values passes on the
    // finish and makes no pair.
    EXPECT_EQ(pairs.size(), 3u);
}
