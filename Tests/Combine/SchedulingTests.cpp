#include "Tests/Combine/RecordingSubscriber.h"
#include "Tests/Support/ParkingProbe.h"
#include "Tests/Support/Patience.h"

#include "Platform/Combine/Combine.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/CancellationError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace platform;
using namespace platform::combine;
using namespace std::chrono_literals;
using testsupport::ProbePublisher;
using testsupport::RecordingSubscriber;

// Named, not anonymous: a type without linkage inside the timeout's task frame makes GCC warn.
namespace schedulingtests {

struct Failed {
    int code;
};

} // namespace schedulingtests

using schedulingtests::Failed;

namespace {

// Holds `queue` until the test lets it go, so that the test knows what is still scheduled.
std::shared_ptr<std::promise<void>> block(SerialQueue& queue) {
    auto release = std::make_shared<std::promise<void>>();
    queue.dispatch([held = release->get_future().share()] { held.wait(); });
    return release;
}

} // namespace

TEST(ReceiveOn, DeliversOnTheMainQueueInOrderNeverInline) {
    auto& main = MainQueue::shared();
    PassthroughSubject<int> subject;
    std::vector<int> received;
    bool allOnMain = true;
    bool finished = false;
    auto cancellable = subject.receiveOn(main).sink([&](int v) {
        received.push_back(v);
        allOnMain = allOnMain && main.isCurrent();
    });
    std::thread sender([&] {
        for (int i = 0; i < 100; ++i) {
            subject.send(i);
        }
        subject.send(Completion<Never>::finished());
    });
    sender.join();
    EXPECT_TRUE(received.empty()); // nothing runs until the main queue does
    auto finishing =
        subject.receiveOn(main).sink([&](const Completion<Never>&) { finished = true; }, [](int) {});
    ASSERT_TRUE(main.runUntil([&] { return received.size() == 100 && finished; }));
    EXPECT_TRUE(allOnMain);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(received[i], i);
    }
}

TEST(ReceiveOn, DemandFollowsDeliveryAndCancellationDropsScheduledWork) {
    SerialQueue queue("test.receiveOn");
    PassthroughSubject<int> subject;
    auto subscriber = RecordingSubscriber<int, Never>::make(Demand::max(1));
    subscriber->onValue = [&](const int&) {
        EXPECT_TRUE(queue.isCurrent());
        return Demand::max(1); // asks for the next one only once this one arrived
    };
    subject.receiveOn(queue).receive(subscriber);

    auto held = block(queue);
    subject.send(1);
    subject.send(2); // no demand upstream until 1 has been delivered on the queue: dropped
    held->set_value();
    queue.sync([] {});
    subject.send(3);
    queue.sync([] {});
    EXPECT_EQ(subscriber->values(), (std::vector<int>{1, 3}));

    held = block(queue);
    subject.send(4); // scheduled behind the held item
    subscriber->cancel();
    held->set_value();
    queue.sync([] {});
    EXPECT_EQ(subscriber->values(), (std::vector<int>{1, 3}));

    ProbePublisher<int, Never> upstream;
    auto cancelled = RecordingSubscriber<int, Never>::make();
    upstream.receiveOn(queue).receive(cancelled);
    cancelled->cancel();
    EXPECT_EQ(upstream.subscription().cancels(), 1);
}

class TimeoutTest : public ::testing::Test {
protected:
    // Every timer has ended before the clock goes. A timer stopped from the test thread may still be
    // on its way into its sleep on the queue when the test body returns: let that step finish, then
    // let the stopped sleeper wake.
    void TearDown() override {
        queue.sync([] {});
        EXPECT_TRUE(testsupport::pollUntil([&] { return clock.sleeperCount() == 0; }));
        queue.sync([] {});
    }

    ManualClock clock;
    SerialQueue queue{"test.timeout"};
};

TEST_F(TimeoutTest, FinishesAtTheDeadlineAndCancelsTheUpstream) {
    ProbePublisher<int, Failed> upstream;
    auto subscriber = RecordingSubscriber<int, Failed>::make();
    upstream.timeout(100ms, queue, nullptr, clock).receive(subscriber);
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(99ms);
    EXPECT_EQ(clock.sleeperCount(), 1u); // not due: the timer still sleeps
    clock.advance(1ms);
    EXPECT_EQ(clock.sleeperCount(), 0u);
    ASSERT_TRUE(subscriber->waitForCompletion());
    EXPECT_TRUE(subscriber->finished());
    EXPECT_EQ(upstream.subscription().cancels(), 1);

    upstream.subscriber()->receive(1); // a value the upstream sends all the same is not passed on
    queue.sync([] {});
    EXPECT_TRUE(subscriber->values().empty());
}

TEST_F(TimeoutTest, EachDeliveredValueStartsTheIntervalAgain) {
    PassthroughSubject<int, Failed> subject;
    auto subscriber = RecordingSubscriber<int, Failed>::make();
    subject
        .timeout(
            100ms, queue, [] { return Failed{42}; }, clock)
        .receive(subscriber);
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(60ms);
    subject.send(1);
    ASSERT_TRUE(subscriber->waitForValues(1));
    EXPECT_TRUE(queue.sync([&] { return subscriber->values() == std::vector<int>{1}; }));
    clock.advance(40ms); // the first deadline passes: that timer was replaced
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(59ms);
    EXPECT_EQ(clock.sleeperCount(), 1u);
    clock.advance(1ms); // 100 ms after the value
    ASSERT_TRUE(subscriber->waitForCompletion());
    ASSERT_EQ(subscriber->completions().size(), 1u);
    EXPECT_EQ(subscriber->completions()[0].failure()->code, 42);
}

TEST_F(TimeoutTest, UpstreamCompletionStopsTheTimer) {
    PassthroughSubject<int, Failed> subject;
    auto subscriber = RecordingSubscriber<int, Failed>::make();
    subject
        .timeout(
            5s, queue, [] { return Failed{1}; }, clock)
        .receive(subscriber);
    subject.send(Completion<Failed>::finished());
    ASSERT_TRUE(subscriber->waitForCompletion());
    EXPECT_TRUE(testsupport::pollUntil([&] { return clock.sleeperCount() == 0; }));
    clock.advance(10s);
    queue.sync([] {});
    EXPECT_TRUE(subscriber->finished()); // its own finish, once, not the custom error
}

TEST_F(TimeoutTest, DemandPassesToTheUpstreamAlsoWhenAValueCreatesIt) {
    ProbePublisher<int, Failed> upstream;
    auto subscriber = RecordingSubscriber<int, Failed>::make(Demand::max(1));
    subscriber->onValue = [](const int&) { return Demand::max(2); };
    upstream.timeout(1s, queue, nullptr, clock).receive(subscriber);
    EXPECT_EQ(upstream.subscription().requested(), Demand::max(1));
    upstream.subscriber()->receive(1);
    queue.sync([] {});
    EXPECT_EQ(upstream.subscription().requested(), Demand::max(3));
    subscriber->cancel();
}

TEST_F(TimeoutTest, CancellingCancelsTheUpstreamAndStopsTheTimer) {
    ProbePublisher<int, Failed> upstream;
    auto subscriber = RecordingSubscriber<int, Failed>::make();
    upstream.timeout(100ms, queue, nullptr, clock).receive(subscriber);
    ASSERT_TRUE(clock.waitForSleepers(1));
    subscriber->cancel();
    EXPECT_EQ(upstream.subscription().cancels(), 1);
    EXPECT_TRUE(testsupport::pollUntil([&] { return clock.sleeperCount() == 0; }));
}

TEST_F(TimeoutTest, ASubscriberHoldsItsSubscriptionBeforeAnImmediateTimeoutEndsIt) {
    // Takes its time over its subscription, letting the queue run meanwhile; a timeout of zero is
    // due at once.
    class Slow final : public Subscriber<int, Failed> {
    public:
        explicit Slow(SerialQueue& queue) : queue_(queue) {}
        void receiveSubscription(SubscriptionPointer) override {
            for (int turn = 0; turn < 3; ++turn)
                queue_.sync([] {});
            record("subscription");
        }
        Demand receive(int) override {
            record("value");
            return Demand::none();
        }
        void receiveCompletion(Completion<Failed>) override { record("completion"); }
        std::vector<std::string> events() {
            std::lock_guard lock(mutex_);
            return events_;
        }

    private:
        void record(std::string event) {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
        }
        SerialQueue& queue_;
        std::mutex mutex_;
        std::vector<std::string> events_;
    };
    ProbePublisher<int, Failed> upstream;
    auto subscriber = std::make_shared<Slow>(queue);
    upstream.timeout(0ms, queue, nullptr, clock).receive(subscriber);
    ASSERT_TRUE(testsupport::pollUntil([&] { return subscriber->events().size() == 2; }));
    EXPECT_EQ(subscriber->events(), (std::vector<std::string>{"subscription", "completion"}));
}

TEST_F(TimeoutTest, AValueThatArrivesBeforeTheTimeoutIsDeliveredWins) {
    ProbePublisher<int, Failed> upstream;
    auto subscriber = RecordingSubscriber<int, Failed>::make();
    upstream.timeout(100ms, queue, nullptr, clock).receive(subscriber);
    ASSERT_TRUE(clock.waitForSleepers(1));
    auto held = block(queue);
    clock.advance(100ms);              // the timer wakes up behind the held item
    upstream.subscriber()->receive(1); // and the value arrives before it has run
    held->set_value();
    ASSERT_TRUE(clock.waitForSleepers(1)); // counting starts again from the value
    queue.sync([] {});
    EXPECT_EQ(subscriber->values(), (std::vector<int>{1}));
    EXPECT_TRUE(subscriber->completions().empty());
    EXPECT_EQ(upstream.subscription().cancels(), 0);
    subscriber->cancel();
}

namespace {

// Values a task has taken from an iterator, for the test thread to wait on.
class Seen {
public:
    void add(int value) {
        {
            std::lock_guard lock(mutex_);
            values_.push_back(value);
        }
        changed_.notify_all();
    }
    std::vector<int> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 30s, [&] { return values_.size() >= count; });
        return values_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> values_;
};

} // namespace

TEST(AsyncPublisher, TakesOneValuePerNextThenThrowsTheFailureOnce) {
    CurrentValueSubject<int, Failed> subject(1);
    Seen seen;
    auto task = spawn([&]() -> Awaitable<int> {
        auto iterator = subject.values().makeAsyncIterator();
        int code = 0;
        try {
            while (auto value = co_await iterator.next()) {
                seen.add(*value);
            }
        } catch (const Failed& failure) {
            code = failure.code;
        }
        auto after = co_await iterator.next(); // the failure is thrown once; then the end
        co_return after ? -1 : code;
    });
    // A current-value subject keeps an undelivered value for the next request, so each send lands
    // whether or not the task already waits.
    EXPECT_EQ(seen.waitFor(1), (std::vector<int>{1}));
    subject.send(2);
    EXPECT_EQ(seen.waitFor(2), (std::vector<int>{1, 2}));
    subject.send(Completion<Failed>::failure(Failed{7}));
    EXPECT_EQ(task.blockingValue(), 7);
}

TEST(AsyncPublisher, CancellingTheWaitingTaskEndsTheSequenceAndTheSubscription) {
    PassthroughSubject<int> subject;
    SerialQueue queue("test.values");
    std::atomic<bool> waiting{false};
    auto task = Task<bool>::spawn(queue, [&]() -> Awaitable<bool> {
        auto iterator = subject.values().makeAsyncIterator();
        waiting = true;
        auto value = co_await iterator.next();
        co_return value.has_value();
    });
    while (!waiting) {
        std::this_thread::yield();
    }
    queue.sync([] {}); // the task is parked in next()
    task.cancel();
    EXPECT_FALSE(task.blockingValue());
}

TEST(AsyncPublisher, DroppingTheIteratorCancelsTheSubscription) {
    ProbePublisher<int, Failed> upstream;
    {
        auto iterator = upstream.values().makeAsyncIterator();
        EXPECT_EQ(upstream.subscription().cancels(), 0);
    }
    EXPECT_EQ(upstream.subscription().cancels(), 1);
}

TEST(AsyncPublisher, AsksForOneValuePerNext) {
    PassthroughSubject<int> subject;
    SerialQueue queue("test.one-per-next");
    testsupport::ParkingProbe firstWait(queue);
    testsupport::ParkingProbe secondWait(queue);
    std::promise<void> tookFirst;
    std::promise<void> goOn;
    auto task = spawn(queue, [&]() -> Awaitable<std::vector<int>> {
        auto iterator = subject.values().makeAsyncIterator();
        firstWait.arrive();
        auto first = co_await iterator.next();
        tookFirst.set_value();
        goOn.get_future().wait();
        secondWait.arrive();
        auto second = co_await iterator.next();
        co_return std::vector<int>{first.value_or(-1), second.value_or(-1)};
    });
    ASSERT_TRUE(firstWait.waitUntilParked());
    subject.send(1);
    tookFirst.get_future().wait();
    subject.send(2); // between two next() calls nothing is asked for: a passthrough value is gone
    goOn.set_value();
    ASSERT_TRUE(secondWait.waitUntilParked());
    subject.send(3);
    EXPECT_EQ(task.blockingValue(), (std::vector<int>{1, 3}));
}
