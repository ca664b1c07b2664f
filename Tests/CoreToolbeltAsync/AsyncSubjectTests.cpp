/*
 * Checks which readers a shared async stream delivers to and what ends them, first through
 * AsyncSubject and then through the StreamContinuations registry. Readers run as spawned tasks
 * while the test thread sends, and blockingValue joins a task to fetch what it collected. The
 * outcomes depend on when a reader registers relative to each send, so the statement order inside
 * the tests matters.
 */
#include "Tests/Support/ParkingProbe.h"

#include "CoreToolbelt/AsyncSubject.h"

#include "Platform/Concurrency/Task.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace vtr;
using platform::Awaitable;

namespace {

// A reader that registers at once and then collects `count` values (or until the end). It holds
// only its iterator, not the subject.
struct Reader {
    platform::Task<std::vector<int>> task;

    Reader(const AsyncSubject<int>& subject, int count) {
        // The iterator is made in the capture list, so it exists before the constructor returns,
        // however late the task body starts. A send right after construction therefore still
        // reaches this reader.
        task = platform::spawn(
            [it = subject.makeAsyncIterator(), count]() mutable -> Awaitable<std::vector<int>> {
                std::vector<int> values;
                while (static_cast<int>(values.size()) < count) {
                    auto value = co_await it.next();
                    if (!value) {
                        break;
                    }
                    values.push_back(*value);
                }
                co_return values;
            });
    }
};

} // namespace

TEST(AsyncSubject, DeliversToCurrentReadersOnly) {
    AsyncSubject<int> subject;
    subject.send(0); // no readers: goes nowhere
    Reader first(subject, 2), second(subject, 2);
    subject.send(1);
    // Registered between the two sends, so it sees 2 but not 1. It asks for one value, which lets
    // its task finish without the stream ending.
    Reader late(subject, 1);
    subject.send(2);
    EXPECT_EQ(first.task.blockingValue(), (std::vector<int>{1, 2}));
    EXPECT_EQ(second.task.blockingValue(), (std::vector<int>{1, 2}));
    EXPECT_EQ(late.task.blockingValue(), std::vector<int>{2});
}

TEST(AsyncSubject, CopiesShareReadersAndTheLastCopyGoingAwayEndsThem) {
    std::optional<AsyncSubject<int>> subject(std::in_place);
    auto copy = std::make_optional(*subject);
    // Asks for 10 values while only two are sent, so the task can finish only through the end of
    // the stream.
    Reader reader(*subject, 10);
    copy->send(1);
    subject.reset();
    copy->send(2);
    copy.reset();
    EXPECT_EQ(reader.task.blockingValue(), (std::vector<int>{1, 2}));
}

TEST(StreamContinuations, ACancelledReaderEndsAndLeavesTheRegistry) {
    auto registry = StreamContinuations<int>::make();
    auto cancelledStream = registry->makeStream().stream;
    auto otherStream = registry->makeStream().stream;
    platform::SerialQueue queue("test.reader");
    testsupport::ParkingProbe waiting(queue);
    auto reader = platform::spawn(queue, [cancelledStream, &waiting]() -> Awaitable<std::optional<int>> {
        auto it = cancelledStream.makeAsyncIterator();
        waiting.arrive();
        co_return co_await it.next();
    });
    EXPECT_EQ(registry->count(), 2u);
    // Cancelling has to meet a reader that is already waiting in next(), not one that has yet to
    // start.
    ASSERT_TRUE(waiting.waitUntilParked());
    reader.cancel();
    EXPECT_EQ(reader.blockingValue(), std::nullopt);
    EXPECT_EQ(registry->count(), 1u);
    // Sent before the other stream has an iterator. That it still arrives below shows that
    // registration dates from makeStream, not from makeAsyncIterator.
    registry->yield(1);
    auto other = platform::spawn([otherStream]() -> Awaitable<std::optional<int>> {
        auto it = otherStream.makeAsyncIterator();
        co_return co_await it.next();
    });
    EXPECT_EQ(other.blockingValue(), 1);
}

TEST(StreamContinuations, DestroyingTheRegistryEndsWaitingReaders) {
    auto registry = StreamContinuations<int>::make();
    // The registration keeps a continuation of its own: only the registry can end the stream.
    auto registration = registry->makeStream();
    auto reader = platform::spawn([stream = registration.stream]() -> Awaitable<std::optional<int>> {
        auto it = stream.makeAsyncIterator();
        co_return co_await it.next();
    });
    registry.reset();
    EXPECT_EQ(reader.blockingValue(), std::nullopt);
}
