/*
 * Exercises publishers that produce values themselves (Just, Empty, the timer, notifications) and
 * operators that join or share upstreams (merge, multicast, autoconnect). `record` attaches a
 * recording subscriber with a given demand; a probe publisher or subject then stands upstream, so
 * that a test chooses when values and completions arrive. The assertions look in both directions:
 * at the values and completions that came down, and at the demand and cancels that went up.
 * Delivery from a probe or subject is synchronous, so results are compared right after the call,
 * while the timer test has to drain its queue first.
 */
#include "Tests/Combine/RecordingSubscriber.h"

#include "Platform/Combine/Combine.h"
#include "Platform/Concurrency/MainQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace platform::combine;
using namespace std::chrono_literals;
using testsupport::ProbePublisher;
using testsupport::record;
using testsupport::RecordingSubscriber;

namespace {

struct Failed {
    int code;
};

} // namespace

TEST(Just, WaitsForDemandThenEmitsOnceAndFinishes) {
    auto subscriber = record(Just<int>(7), Demand::none());
    EXPECT_TRUE(subscriber->values().empty());
    subscriber->request(Demand::max(1));
    // The first request already brought the value and the finish; this one must add neither.
    subscriber->request(Demand::max(1));
    EXPECT_EQ(subscriber->values(), (std::vector<int>{7}));
    EXPECT_TRUE(subscriber->finished());

    auto cancelled = record(Just<int>(7), Demand::none());
    // A cancel before any demand loses both: the later request brings no 7 and no finish.
    cancelled->cancel();
    cancelled->request(Demand::max(1));
    EXPECT_TRUE(cancelled->values().empty());
    EXPECT_TRUE(cancelled->completions().empty());
}

TEST(Empty, FinishesAtOnceUnlessToldToStayOpen) {
    EXPECT_TRUE(record(Empty<int>())->finished());
    // With `false` the subscription still arrives, but no completion follows it.
    auto open = record(Empty<int, Failed>(false));
    EXPECT_EQ(open->subscriptionCount(), 1);
    EXPECT_TRUE(open->completions().empty());
}

TEST(Merge, InterleavesInArrivalOrderAndKeepsValuesBeyondDemandForLater) {
    ProbePublisher<int, Failed> a;
    ProbePublisher<int, Failed> b;
    auto subscriber = record(a.merge(b), Demand::max(2));
    // Each input is asked for the full downstream demand, not a share of it. Up to four values can
    // therefore arrive for a demand of two, and the merge has to hold the surplus.
    EXPECT_EQ(a.subscription().requested(), Demand::max(2));
    EXPECT_EQ(b.subscription().requested(), Demand::max(2));

    a.subscriber()->receive(1);
    b.subscriber()->receive(2);
    a.subscriber()->receive(3); // beyond demand: waits
    a.subscriber()->receiveCompletion(Completion<Failed>::finished());
    b.subscriber()->receiveCompletion(Completion<Failed>::finished());
    EXPECT_EQ(subscriber->values(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(subscriber->completions().empty()); // a value still waits

    // One more demand releases the waiting 3, and only then does the finish follow, although both
    // inputs had ended earlier.
    subscriber->request(Demand::max(1));
    EXPECT_EQ(subscriber->values(), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(subscriber->finished());
}

TEST(Merge, TheFirstFailureEndsItAndCancelsTheOtherInputs) {
    ProbePublisher<int, Failed> a;
    ProbePublisher<int, Failed> b;
    ProbePublisher<int, Failed> c;
    auto subscriber = record(a.merge(b, c));
    b.subscriber()->receiveCompletion(Completion<Failed>::failure({5}));
    // This comes after the failure of `b`, so it must not reach the subscriber.
    a.subscriber()->receive(1);
    ASSERT_EQ(subscriber->completions().size(), 1u);
    EXPECT_EQ(subscriber->completions().front().failure()->code, 5);
    EXPECT_TRUE(subscriber->values().empty());
    EXPECT_EQ(a.subscription().cancels(), 1);
    EXPECT_EQ(c.subscription().cancels(), 1);
    // `b` ended by itself, so there is nothing left to cancel on it.
    EXPECT_EQ(b.subscription().cancels(), 0);
}

TEST(Multicast, SharesOneUpstreamSubscriptionFromConnectUntilCancelled) {
    auto probe = ProbePublisher<int, Never>();
    auto shared = probe.multicast(PassthroughSubject<int>());
    auto first = record(shared);
    auto second = record(shared);
    EXPECT_EQ(probe.subscriber(), nullptr); // nothing until connected
    // Connecting subscribes to the probe once on behalf of both subscribers, with unlimited
    // demand.
    auto connection = shared.connect();
    ASSERT_NE(probe.subscriber(), nullptr);
    EXPECT_TRUE(probe.subscription().requested().isUnlimited());
    probe.subscriber()->receive(4);
    connection.cancel();
    EXPECT_EQ(probe.subscription().cancels(), 1);
    EXPECT_EQ(first->values(), (std::vector<int>{4}));
    EXPECT_EQ(second->values(), (std::vector<int>{4}));
}

TEST(Autoconnect, ConnectsForTheFirstSubscriberAndDisconnectsAfterTheLast) {
    ProbePublisher<int, Never> probe;
    auto shared = probe.multicast(PassthroughSubject<int>()).autoconnect();
    auto first = record(shared);
    // Kept for comparison: the same pointer later means the connection was reused, a different one
    // means a new connection was made.
    auto upstream = probe.subscriber();
    ASSERT_NE(upstream, nullptr);
    upstream->receive(1); // the first subscriber is attached before the connection
    auto second = record(shared);
    EXPECT_EQ(probe.subscriber(), upstream); // no second connection
    upstream->receive(2);

    // The count goes from two to one to zero, and the upstream is cancelled only at zero.
    first->cancel();
    EXPECT_EQ(probe.subscription().cancels(), 0);
    second->cancel();
    EXPECT_EQ(probe.subscription().cancels(), 1);
    EXPECT_EQ(shared.subscriberCount(), 0u);
    EXPECT_EQ(first->values(), (std::vector<int>{1, 2}));
    // The second subscriber joined after 1 was sent, and the passthrough subject replays nothing.
    EXPECT_EQ(second->values(), (std::vector<int>{2}));

    auto third = record(shared); // connects again
    EXPECT_NE(probe.subscriber(), upstream);
    third->cancel();
}

TEST(Autoconnect, ASubscriberCompletedByTheUpstreamCountsAsGone) {
    PassthroughSubject<int> source;
    auto shared = source.multicast(PassthroughSubject<int>()).autoconnect();
    auto subscriber = record(shared);
    // Nobody cancels here; the completion alone has to bring the count back to zero.
    source.send(Completion<Never>::finished());
    EXPECT_TRUE(subscriber->finished());
    EXPECT_EQ(shared.subscriberCount(), 0u);
}

TEST(Timer, TicksOnTheClockWhileConnectedAndDropsTicksWithoutDemand) {
    platform::ManualClock clock;
    auto& queue = platform::MainQueue::shared();
    const auto start = clock.now();
    auto ticks = Timer::publish(1s, queue, clock).autoconnect();
    auto subscriber = record(ticks, Demand::max(1));
    // Moves time by one step. The first drain lets queued work run so that the timer can go to
    // sleep, the wait makes sure it is asleep before the clock moves, and the second drain
    // delivers the tick. A failed ASSERT leaves only this lambda, not the test.
    auto advance = [&](std::chrono::seconds by) {
        while (queue.poll() > 0) {
        }
        ASSERT_TRUE(clock.waitForSleepers(1));
        clock.advance(by);
        while (queue.poll() > 0) {
        }
    };
    advance(1s);
    advance(1s); // no demand left: dropped
    subscriber->request(Demand::max(5));
    advance(1s);
    // The tick at 2s is missing: the demand of 5 arrived after it and does not bring it back.
    EXPECT_EQ(subscriber->values(), (std::vector<platform::Clock::Instant>{start + 1s, start + 3s}));
    subscriber->cancel();
    while (queue.poll() > 0) {
    }
    EXPECT_EQ(clock.sleeperCount(), 0u); // the ticking task has ended
}

TEST(NotificationCenterPublisher, DeliversOnlyTheNamedNotificationsOfItsSenderWhileSubscribed) {
    platform::NotificationCenter center;
    auto mine = std::make_shared<platform::NSObject>();
    auto other = std::make_shared<platform::NSObject>();
    auto subscriber = record(
        publisher(center, "Changed", mine.get()).map([](const platform::Notification& n) { return n.name; }));
    // Of these five posts the first and fourth match both name and sender; the last would match
    // too, but comes after the cancel.
    center.post("Changed", mine);
    center.post("Changed", other);
    center.post("Other", mine);
    center.post("Changed", mine);
    subscriber->cancel();
    center.post("Changed", mine);
    EXPECT_EQ(subscriber->values(), (std::vector<std::string>{"Changed", "Changed"}));

    int calls = 0;
    // Declared before the sink so that the closure can refer to it; it is assigned by the time the
    // first post runs the closure.
    AnyCancellable cancellable;
    cancellable = publisher(center, "Once").sink([&](const platform::Notification&) {
        ++calls;
        cancellable.cancel(); // cancelling from inside a delivery is safe
    });
    center.post("Once");
    center.post("Once");
    EXPECT_EQ(calls, 1);
}
