#include "Tests/Support/ParkingProbe.h"

#include "Platform/Concurrency/AsyncSequence.h"
#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

using Stream = AsyncStream<int>;
using Policy = Stream::BufferingPolicy;
using Termination = Stream::Termination;

template <typename S>
Awaitable<std::vector<int>> drain(S sequence) {
    std::vector<int> out;
    auto it = sequence.makeAsyncIterator();
    while (auto element = co_await it.next()) {
        out.push_back(*element);
    }
    co_return out;
}

std::vector<int> drainBlocking(const Stream& stream) {
    return spawn([stream] { return drain(stream); }).blockingValue();
}

// Counts termination handler calls and remembers the last reason.
struct TerminationProbe {
    std::atomic<int> calls{0};
    std::atomic<bool> cancelled{false};
    std::function<void(Termination)> handler() {
        return [this](Termination why) {
            cancelled = why == Termination::cancelled;
            calls.fetch_add(1);
        };
    }
};

} // namespace

TEST(AsyncStream, BufferingPoliciesKeepAndDropAsDeclared) {
    struct Case {
        const char* name;
        Policy policy;
        std::vector<int> delivered;
        std::vector<std::optional<int>> dropped; // per yield of 1...4
    };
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
        EXPECT_TRUE(continuation.yield(5).isTerminated()) << c.name;
        EXPECT_EQ(drainBlocking(stream), c.delivered) << c.name;
    }
}

TEST(AsyncStream, EnqueuedReportsRoomLeft) {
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
    EXPECT_EQ(probe.calls, 0);
    reader.cancel();
    EXPECT_EQ(reader.blockingValue(), std::nullopt);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_TRUE(probe.cancelled);
    EXPECT_TRUE(continuation.yield(1).isTerminated());
}

TEST(AsyncStream, BuildClosureRunsAtOnce) {
    bool built = false;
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
    auto reader = queue.sync([&queue, stream = stream] {
        auto t = spawn(queue, [stream]() -> Awaitable<std::optional<int>> {
            co_return co_await stream.makeAsyncIterator().next();
        });
        t.cancel(); // before its first step
        return t;
    });
    EXPECT_EQ(reader.blockingValue(), std::nullopt);
    EXPECT_TRUE(probe.cancelled);
    EXPECT_TRUE(drainBlocking(stream).empty());
}
