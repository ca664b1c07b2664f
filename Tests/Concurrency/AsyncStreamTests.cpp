/*
 * Tests how elements, the end and cancellation travel from a stream's continuation to its
 * consumers. A producer yields into a buffer; a consumer takes from it through an iterator and
 * parks when it is empty. Tests that depend on a parked consumer first wait for a ParkingProbe,
 * then let the producer act. The hand-over tests mostly put producer and consumer on one serial
 * queue, so that a count the consumer keeps shows exactly when it ran. Where a queue must be busy,
 * promises hold it until the producer has finished, which makes the outcome independent of timing.
 */
#include "Tests/Support/ParkingProbe.h"

#include "Platform/Concurrency/AsyncSequence.h"
#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Task.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

using Stream = AsyncStream<int>;
using Policy = Stream::BufferingPolicy;
using Termination = Stream::Termination;

// Takes elements until the sequence reports its end. The sequence is a by-value parameter, so the
// coroutine keeps its own copy alive while suspended.
template <typename S>
Awaitable<std::vector<int>> drain(S sequence) {
    std::vector<int> out;
    auto it = sequence.makeAsyncIterator();
    while (auto element = co_await it.next()) {
        out.push_back(*element);
    }
    co_return out;
}

// Blocks the calling thread, so the stream must already be finished, or be finished by something
// other than this thread; otherwise the call does not return.
std::vector<int> drainBlocking(const Stream& stream) {
    return spawn([stream] { return drain(stream); }).blockingValue();
}

// Counts termination handler calls and remembers the last reason.
struct TerminationProbe {
    // Atomic because a termination may be reported on another thread than the one that checks it.
    std::atomic<int> calls{0};
    std::atomic<bool> cancelled{false};
    // The handler points back at the probe, so the tests declare the probe before the stream and
    // it is destroyed after it.
    std::function<void(Termination)> handler() {
        return [this](Termination why) {
            // Stored before the count goes up, so whoever sees the new count also sees the reason
            // that belongs to it.
            cancelled = why == Termination::cancelled;
            calls.fetch_add(1);
        };
    }
};

// A consumer on `queue` that counts in `taken` what it has taken, returned once it waits for the
// first element.
Task<std::vector<int>> parkedCountingConsumer(const Stream& stream, SerialQueue& queue,
                                              std::atomic<int>& taken) {
    // A local that the consumer refers to. That works because the consumer touches it only before
    // its first next(), and this function waits for the consumer to park before it returns.
    testsupport::ParkingProbe waiting(queue);
    auto consumer = spawn(queue, [stream, &waiting, &taken]() -> Awaitable<std::vector<int>> {
        std::vector<int> out;
        auto it = stream.makeAsyncIterator();
        waiting.arrive();
        while (auto element = co_await it.next()) {
            out.push_back(*element);
            // Written after each element, so a producer can read how far the consumer got. The
            // counter belongs to the caller and must outlive the consumer's task.
            taken = static_cast<int>(out.size());
        }
        co_return out;
    });
    EXPECT_TRUE(waiting.waitUntilParked());
    return consumer;
}

} // namespace

TEST(AsyncStream, BufferingPoliciesKeepAndDropAsDeclared) {
    struct Case {
        const char* name;
        Policy policy;
        std::vector<int> delivered;
        std::vector<std::optional<int>> dropped; // per yield of 1...4
    };
    // With room for two, "oldest" refuses the newcomers, so yields 3 and 4 give back 3 and 4.
    // "Newest" evicts from the front, so yield 3 gives back 1 and yield 4 gives back 2. With no
    // room at all, each yield gives back its own element.
    const std::vector<Case> cases = {
        {"unbounded", Policy::unbounded(), {1, 2, 3, 4}, {{}, {}, {}, {}}},
        {"oldest 2", Policy::bufferingOldest(2), {1, 2}, {{}, {}, 3, 4}},
        {"newest 2", Policy::bufferingNewest(2), {3, 4}, {{}, {}, 1, 2}},
        {"newest 0", Policy::bufferingNewest(0), {}, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        auto [stream, continuation] = Stream::makeStream(c.policy);
        for (int i = 1; i <= 4; ++i) {
            auto result = continuation.yield(i);
            EXPECT_EQ(result.isDropped(), c.dropped[i - 1].has_value()) << c.name << " yield " << i;
            EXPECT_EQ(result.dropped, c.dropped[i - 1]) << c.name << " yield " << i;
        }
        continuation.finish();
        // A late yield is reported as terminated, and its 5 must not show up in the delivered list
        // checked next.
        EXPECT_TRUE(continuation.yield(5).isTerminated()) << c.name;
        // Finishing does not discard the buffer: what the policy kept is still delivered before
        // the end.
        EXPECT_EQ(drainBlocking(stream), c.delivered) << c.name;
    }
}

TEST(AsyncStream, TheBufferKeepsItsOrderWhileItWrapsAndGrows) {
    // Elements taken from the front between yields make the buffer wrap around; more yields then
    // make it grow with its oldest element somewhere in the middle.
    auto [stream, continuation] = Stream::makeStream();
    std::vector<int> taken;
    int next = 0;
    // The rounds leave 1, then 1 + 9 - 3 = 7, then 7 + 30 - 20 = 17 elements buffered. A round
    // never takes more than is there, so its reads do not wait and the optional they dereference
    // is never empty.
    for (const auto [yields, takes] : {std::pair{6, 5}, std::pair{9, 3}, std::pair{30, 20}}) {
        for (int i = 0; i < yields; ++i)
            continuation.yield(next++);
        auto some = spawn([stream = stream, takes = takes]() -> Awaitable<std::vector<int>> {
                        std::vector<int> out;
                        // A new iterator in each round goes on where the last one stopped, because
                        // the elements taken are gone from the shared buffer.
                        auto it = stream.makeAsyncIterator();
                        for (int i = 0; i < takes; ++i)
                            out.push_back(*co_await it.next());
                        co_return out;
                    }).blockingValue();
        taken.insert(taken.end(), some.begin(), some.end());
    }
    continuation.finish();
    const auto rest = drainBlocking(stream);
    taken.insert(taken.end(), rest.begin(), rest.end());
    // 6 + 9 + 30 = 45 elements in all, expected as 0 to 44 without a gap or a swap.
    std::vector<int> expected(next);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(taken, expected);
}

TEST(AsyncStream, EnqueuedReportsRoomLeft) {
    // The room is counted after the element went in: with a limit of 3, the first yield leaves 2
    // and the second 1.
    auto [stream, continuation] = Stream::makeStream(Policy::bufferingOldest(3));
    EXPECT_EQ(continuation.yield(1).remaining, 2u);
    EXPECT_EQ(continuation.yield(2).remaining, 1u);
}

TEST(AsyncStream, FinishWithErrorDeliversBufferThenThrowsOnceThenEnds) {
    auto [stream, continuation] = Stream::makeStream();
    continuation.yield(1);
    continuation.finishThrowing(std::runtime_error("E"));
    auto task = spawn([stream = stream]() -> Awaitable<std::vector<std::string>> {
        std::vector<std::string> seen;
        auto it = stream.makeAsyncIterator();
        // Three reads of one iterator: the buffered 1, the error, then a plain end. The try block
        // sits inside the loop so that reading goes on after the throw.
        for (int i = 0; i < 3; ++i) {
            try {
                auto element = co_await it.next();
                seen.push_back(element ? std::to_string(*element) : "end");
            } catch (const std::runtime_error& e) {
                seen.push_back(e.what());
            }
        }
        co_return seen;
    });
    EXPECT_EQ(task.blockingValue(), (std::vector<std::string>{"1", "E", "end"}));
}

TEST(AsyncStream, WaitingConsumerGetsElementsYieldedFromAnotherThread) {
    auto [stream, continuation] = Stream::makeStream();
    // The reader may park before the first yield or find elements already buffered; the order must
    // be the same either way.
    auto reader = spawn([stream = stream] { return drain(stream); });
    std::thread producer([continuation = continuation] {
        for (int i = 0; i < 100; ++i) {
            continuation.yield(i);
        }
        continuation.finish();
    });
    producer.join();
    auto got = reader.blockingValue();
    ASSERT_EQ(got.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(got[i], i);
    }
}

TEST(AsyncStream, TerminationHandlerRunsExactlyOnce) {
    // finish, then the consumer goes away
    {
        TerminationProbe probe;
        {
            auto [stream, continuation] = Stream::makeStream();
            continuation.setOnTermination(probe.handler());
            continuation.finish();
            // Neither this second finish nor the release of both ends at the closing brace may
            // call the handler again, which is why the count is checked outside the block.
            continuation.finish();
        }
        EXPECT_EQ(probe.calls, 1);
        EXPECT_FALSE(probe.cancelled);
    }
    // the consumer releases the stream: cancelled; yields then report terminated
    {
        TerminationProbe probe;
        auto [stream, continuation] = Stream::makeStream();
        continuation.setOnTermination(probe.handler());
        // Replacing the stream releases its only consumer-side handle while the continuation stays
        // alive. The handler was set on the old stream alone, so the temporary pair adds no call.
        stream = Stream::makeStream().first;
        EXPECT_EQ(probe.calls, 1);
        EXPECT_TRUE(probe.cancelled);
        EXPECT_TRUE(continuation.yield(1).isTerminated());
    }
    // the producer releases every continuation without finishing: the reader sees the end
    {
        TerminationProbe probe;
        auto [stream, continuation] = Stream::makeStream();
        continuation.setOnTermination(probe.handler());
        continuation.yield(1);
        { auto gone = std::move(continuation); }
        // The element yielded before the release is still delivered, and the end after it counts
        // as finished, not cancelled.
        EXPECT_EQ(drainBlocking(stream), std::vector<int>{1});
        EXPECT_EQ(probe.calls, 1);
        EXPECT_FALSE(probe.cancelled);
    }
}

TEST(AsyncStream, CancellingAWaitingConsumerEndsTheStreamAtOnce) {
    TerminationProbe probe;
    auto [stream, continuation] = Stream::makeStream();
    continuation.setOnTermination(probe.handler());
    SerialQueue queue("test.reader");
    testsupport::ParkingProbe waiting(queue);
    auto reader = spawn(queue, [stream = stream, &waiting]() -> Awaitable<std::optional<int>> {
        auto it = stream.makeAsyncIterator();
        waiting.arrive();
        co_return co_await it.next();
    });
    ASSERT_TRUE(waiting.waitUntilParked());
    // Parking alone ends nothing, so the call counted below comes from the cancellation.
    EXPECT_EQ(probe.calls, 0);
    reader.cancel();
    // The pending next() returns the end instead of throwing.
    EXPECT_EQ(reader.blockingValue(), std::nullopt);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_TRUE(probe.cancelled);
    EXPECT_TRUE(continuation.yield(1).isTerminated());
}

TEST(AsyncStream, BuildClosureRunsAtOnce) {
    bool built = false;
    // The closure captures a local by reference and fills the stream before any consumer exists;
    // its element and its finish wait in the buffer.
    Stream stream([&](Stream::Continuation c) {
        built = true;
        c.yield(7);
        c.finish();
    });
    EXPECT_TRUE(built);
    EXPECT_EQ(drainBlocking(stream), std::vector<int>{7});
}

TEST(AnyAsyncSequence, IteratorsOfOneSequenceStartOverAndCopiesShareAPosition) {
    // A restartable base: each iterator counts 1...3.
    struct Counter {
        struct Iterator {
            // The position lives in the iterator, not in the sequence, which is what lets each new
            // iterator start again at 1.
            int n = 0;
            Awaitable<std::optional<int>> next() { co_return n < 3 ? std::optional<int>(++n) : std::nullopt; }
        };
        Iterator makeAsyncIterator() const { return {}; }
    };
    auto erased = AnyAsyncSequence<int>::erasing(Counter{});
    auto got = spawn([erased]() -> Awaitable<std::vector<int>> {
                   auto first = co_await drain(erased);
                   auto second = co_await drain(erased);
                   auto a = erased.makeAsyncIterator();
                   // The copy must share its position with the original: a takes 1 and b then
                   // takes 2. An independent copy would give 1 twice.
                   auto b = a;
                   std::vector<int> out = first;
                   out.insert(out.end(), second.begin(), second.end());
                   out.push_back(*co_await a.next());
                   out.push_back(*co_await b.next());
                   co_return out;
               }).blockingValue();
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 1, 2, 3, 1, 2}));
}

TEST(AsyncStream, ACancelledConsumerDropsWhatIsBuffered) {
    TerminationProbe probe;
    auto [stream, continuation] = Stream::makeStream();
    continuation.setOnTermination(probe.handler());
    continuation.yield(1);
    continuation.yield(2);
    SerialQueue queue("test.cancelled");
    // The task is spawned from inside the serial queue it will run on. The queue is occupied by
    // this block, so the task cannot take a step before cancel() has been called.
    auto reader = queue.sync([&queue, stream = stream] {
        auto t = spawn(queue, [stream]() -> Awaitable<std::optional<int>> {
            co_return co_await stream.makeAsyncIterator().next();
        });
        t.cancel(); // before its first step
        return t;
    });
    EXPECT_EQ(reader.blockingValue(), std::nullopt);
    EXPECT_TRUE(probe.cancelled);
    // The producer never finished, yet this drain returns: the cancellation ended the stream for
    // everyone and 1 and 2 went with it.
    EXPECT_TRUE(drainBlocking(stream).empty());
}

TEST(AsyncStream, AHandOverRunsTheWaitingConsumerBeforeTheProducerGoesOn) {
    auto [stream, continuation] = Stream::makeStream();
    SerialQueue queue("test.consumer");
    std::atomic<int> taken{0};
    auto consumer = parkedCountingConsumer(stream, queue, taken);
    // On the consumer's queue, which a hand-over then always finds free on this thread: from
    // another queue it may find the consumer's queue still ending its last turn on another thread,
    // and leave the consumer to run there.
    auto producer = spawn(queue, [continuation = continuation, &taken]() -> Awaitable<std::vector<int>> {
        const auto executor = co_await boost::asio::this_coro::executor;
        std::vector<int> seen;
        // Both elements go into the buffer while the consumer's wake is held back. The producer
        // occupies the queue they share, so nothing is taken yet and the count read next is 0.
        continuation.yieldDeferringWake(1, executor);
        continuation.yieldDeferringWake(2, executor);
        seen.push_back(taken); // the consumer waits for the producer's turn to end
        continuation.handOver();
        seen.push_back(taken);   // it took both and asked again before the producer went on
        continuation.handOver(); // nothing woken since: at once
        continuation.yieldDeferringWake(3, executor);
        continuation.finish(); // no hand-over: the consumer runs once the producer's task returns
        co_return seen;
    });
    // 0 before the hand-over and 2 after it; a hand-over that merely queued the consumer would
    // give 0 twice.
    EXPECT_EQ(producer.blockingValue(), (std::vector<int>{0, 2}));
    // The 3 was yielded after the last hand-over, so it shows that a deferred wake is not lost
    // when the producer simply returns.
    EXPECT_EQ(consumer.blockingValue(), (std::vector<int>{1, 2, 3}));
}

TEST(AsyncStream, EachHandOverDeliversInOrderWhileTheProducerNeverSuspends) {
    constexpr int count = 1000;
    auto [stream, continuation] = Stream::makeStream();
    SerialQueue queue("test.direct");
    std::atomic<int> taken{0};
    auto consumer = parkedCountingConsumer(stream, queue, taken);
    // On the consumer's queue, as above.
    auto producer = spawn(queue, [continuation = continuation, &taken]() -> Awaitable<int> {
        const auto executor = co_await boost::asio::this_coro::executor;
        int lagging = 0;
        // The loop has no suspension point and the producer holds the queue, so the consumer can
        // make progress only inside handOver().
        for (int i = 0; i < count; ++i) {
            continuation.yieldDeferringWake(i, executor);
            continuation.handOver(); // the consumer takes i inside the call
            // Counts the rounds in which the consumer had not caught up: after i = 0 the count
            // must be 1, after i = 999 it must be 1000.
            lagging += taken != i + 1;
        }
        continuation.finish();
        co_return lagging;
    });
    EXPECT_EQ(producer.blockingValue(), 0);
    std::vector<int> expected(count);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(consumer.blockingValue(), expected);
}

TEST(AsyncStream, AHandOverDoesNotRunAConsumerWhoseQueueIsBusyElsewhere) {
    auto [stream, continuation] = Stream::makeStream();
    SerialQueue queue("test.busy");
    std::atomic<int> taken{0};
    auto consumer = parkedCountingConsumer(stream, queue, taken);
    // The consumer's queue is busy on another thread of the same pool until the producer is done.
    std::promise<void> release;
    std::promise<void> blocking;
    queue.dispatch([released = release.get_future().share(), &blocking] {
        blocking.set_value();
        released.wait();
    });
    // Waits until the blocking item is really running. Otherwise the producer might start first
    // and find the queue free.
    blocking.get_future().wait();
    // Spawned without the queue, since on it the producer would wait behind the item that only
    // this test releases.
    auto producer = spawn([continuation = continuation, &taken]() -> Awaitable<int> {
        continuation.yieldDeferringWake(1, co_await boost::asio::this_coro::executor);
        continuation.handOver(); // queued behind the busy item, not run beside it
        const int seen = taken;
        continuation.finish();
        co_return seen;
    });
    EXPECT_EQ(producer.blockingValue(), 0);
    // Released only after the producer's answer is in, so its 0 cannot depend on timing. The
    // consumer then gets the element and the end by way of its queue.
    release.set_value();
    EXPECT_EQ(consumer.blockingValue(), std::vector<int>{1});
}

TEST(AsyncStream, AProducerDoesNotWaitForAConsumerOnAnotherContext) {
    boost::asio::io_context context;
    // Keeps run() from returning while the context has nothing to do, such as when the consumer is
    // parked.
    auto guard = boost::asio::make_work_guard(context);
    std::thread runner([&context] { context.run(); });
    auto [stream, continuation] = Stream::makeStream();
    SerialQueue queue("test.elsewhere", context.get_executor());
    testsupport::ParkingProbe waiting(queue);
    auto consumer = spawn(queue, [stream = stream, &waiting] {
        waiting.arrive();
        return drain(stream);
    });
    ASSERT_TRUE(waiting.waitUntilParked());
    // The consumer's context is busy until the producer is done.
    std::promise<void> produced;
    auto producedFuture = produced.get_future();
    std::promise<void> release;
    // Occupies the one thread that runs this context, so the consumer cannot resume before the
    // release.
    queue.dispatch([released = release.get_future().share()] { released.wait(); });
    auto producer = spawn([continuation = continuation, &produced]() -> Awaitable<void> {
        continuation.yieldDeferringWake(1, co_await boost::asio::this_coro::executor);
        continuation.handOver();
        continuation.finish();
        produced.set_value();
    });
    // Waits for the promise with a limit rather than for the task. If the producer did wait for
    // the consumer, the expectation would fail and the release below would still let both finish.
    EXPECT_EQ(producedFuture.wait_for(testsupport::kPatience), std::future_status::ready);
    release.set_value();
    producer.blockingValue();
    EXPECT_EQ(consumer.blockingValue(), std::vector<int>{1});
    // Only now may the context run out of work: run() returns and the thread can be joined.
    // Without the reset the join would wait for ever.
    guard.reset();
    runner.join();
}

TEST(AsyncStream, DeferredWakesReachTheConsumerHoweverTheProducerSuspends) {
    constexpr int count = 500;
    std::vector<int> expected(count);
    std::iota(expected.begin(), expected.end(), 0);
    // Repeated because the ticker, producer and consumer interleave differently from round to
    // round.
    for (int round = 0; round < 20; ++round) {
        auto [stream, continuation] = Stream::makeStream();
        auto consumer = spawn([stream = stream] { return drain(stream); });
        // Input from another thread: waiting for it parks the producer now and then.
        auto [ticks, tick] = Stream::makeStream();
        std::thread ticker([tick = tick] {
            // 50 ticks, one for each multiple of 10 below 500, so no wait in the producer meets
            // the end of the ticks.
            for (int i = 0; i < count / 10; ++i)
                tick.yield(i);
            tick.finish();
        });
        auto producer = spawn([continuation = continuation, ticks = ticks]() -> Awaitable<void> {
            const auto executor = co_await boost::asio::this_coro::executor;
            auto it = ticks.makeAsyncIterator();
            for (int i = 0; i < count; ++i) {
                // What follows decides how the wake gets out: i = 10 may suspend on a tick, i = 7
                // hands over, and i = 1 leaves it pending for a later step. The last hand-over is
                // at 497, so 498 and 499 rely on the finish and the task's return.
                continuation.yieldDeferringWake(i, executor);
                if (i % 10 == 0)
                    co_await it.next();
                else if (i % 7 == 0)
                    continuation.handOver();
            }
            continuation.finish();
        });
        producer.blockingValue();
        ticker.join();
        EXPECT_EQ(consumer.blockingValue(), expected) << "round " << round;
    }
}

TEST(AsyncStream, ParkedConsumersAreWokenInTurnAndOneWokenForNothingWaitsAgain) {
    // Two consumers on one queue, parked in this order, each woken for one of two elements: the first
    // runs first and takes both; the second, woken for nothing, parks again until the end. With a
    // hand-over, a second consumer woken before the first has run leaves the first to its queue,
    // never dropped: then the second, run by the hand-over, takes both.
    for (const bool handingOver : {false, true}) {
        auto [stream, continuation] = Stream::makeStream();
        SerialQueue queue("test.two");
        std::atomic<int> takenByFirst{0};
        std::atomic<int> takenBySecond{0};
        // Returns only once this consumer is parked, which fixes the order: the first is ahead of
        // the second when the wakes are given out.
        auto first = parkedCountingConsumer(stream, queue, takenByFirst);
        auto second = parkedCountingConsumer(stream, queue, takenBySecond);
        // On the consumers' own queue, so both elements are buffered and both wakes given before a
        // consumer can run by its queue.
        auto producer = spawn(queue, [continuation = continuation, handingOver]() -> Awaitable<void> {
            const auto executor = co_await boost::asio::this_coro::executor;
            if (handingOver) {
                continuation.yieldDeferringWake(1, executor);
                continuation.yieldDeferringWake(2, executor);
                continuation.handOver();
            } else {
                continuation.yield(1);
                continuation.yield(2);
            }
        });
        producer.blockingValue();
        queue.sync([] {}); // the consumers woken have run and parked again
        // Ends both consumers; the one that got nothing returns an empty list rather than a
        // missing or repeated element.
        continuation.finish();
        const auto expectedFirst = handingOver ? std::vector<int>{} : std::vector<int>{1, 2};
        const auto expectedSecond = handingOver ? std::vector<int>{1, 2} : std::vector<int>{};
        EXPECT_EQ(first.blockingValue(), expectedFirst) << "hand-over " << handingOver;
        EXPECT_EQ(second.blockingValue(), expectedSecond) << "hand-over " << handingOver;
    }
}

TEST(AsyncStream, ACancellationBeforeAHandedOverConsumerRunsEndsItsStream) {
    TerminationProbe probe;
    auto [stream, continuation] = Stream::makeStream();
    continuation.setOnTermination(probe.handler());
    SerialQueue queue("test.cancel.handover");
    std::atomic<int> taken{0};
    auto consumer = parkedCountingConsumer(stream, queue, taken);
    // On the consumer's queue: the cancellation reaches the consumer within the call.
    auto producer = spawn(queue, [continuation = continuation, consumer]() -> Awaitable<bool> {
        continuation.yieldDeferringWake(1, co_await boost::asio::this_coro::executor);
        consumer.cancel(); // woken, not run yet: the element goes with the stream
        // The deferred wake still refers to a consumer whose stream has just ended, and handing
        // over must neither deliver the 1 nor revive the stream.
        continuation.handOver();
        // Asked inside the same turn, so it shows that the cancellation took effect at once and
        // not when the consumer next ran.
        co_return continuation.yield(2).isTerminated();
    });
    EXPECT_TRUE(producer.blockingValue());
    EXPECT_EQ(consumer.blockingValue(), std::vector<int>{});
    // Exactly one report, even though a wake, a cancellation and a hand-over met on the same
    // consumer.
    EXPECT_EQ(probe.calls, 1);
    EXPECT_TRUE(probe.cancelled);
}
