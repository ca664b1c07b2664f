/*
 * Pins down how the two subjects and their sinks treat demand, completion, cancellation and calls
 * made from inside a callback. PassthroughSubject drops a value that a subscriber has no demand
 * for, while CurrentValueSubject keeps its latest value and hands it over on subscription or at a
 * later request. Recording subscribers are made with an initial demand, attached with `receive`,
 * and can add demand through `request` or through what `onValue` returns. Sends deliver before
 * they return, so the single-threaded tests compare results at once; the threaded one joins its
 * senders first.
 */
#include "Tests/Combine/RecordingSubscriber.h"

#include "Platform/Combine/Combine.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace platform::combine;
using testsupport::RecordingSubscriber;

namespace {

struct Failed {
    int code;
};

} // namespace

TEST(PassthroughSubject, DeliversOnlyWhatSubscribersHaveAskedFor) {
    PassthroughSubject<int> subject;
    auto unlimited = RecordingSubscriber<int, Never>::make();
    auto two = RecordingSubscriber<int, Never>::make(Demand::max(2));
    subject.receive(unlimited);
    subject.receive(two);

    for (int i = 1; i <= 4; ++i) {
        subject.send(i);
    }
    EXPECT_EQ(unlimited->values(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(two->values(), (std::vector<int>{1, 2})); // 3 and 4 came without demand: gone

    two->request(Demand::max(1));
    EXPECT_EQ(two->values(), (std::vector<int>{1, 2})); // nothing is kept for a later request
    // The demand of 1 asked for above is still open although it brought nothing at the time, so 5
    // uses it up.
    subject.send(5);
    EXPECT_EQ(two->values(), (std::vector<int>{1, 2, 5}));
}

TEST(PassthroughSubject, CompletesOnceAndHandsLateSubscribersTheCompletion) {
    PassthroughSubject<int, Failed> subject;
    auto early = RecordingSubscriber<int, Failed>::make();
    subject.receive(early);
    // The first completion wins: the finish and the value sent after it are ignored.
    subject.send(Completion<Failed>::failure(Failed{7}));
    subject.send(Completion<Failed>::finished());
    subject.send(1);

    ASSERT_EQ(early->completions().size(), 1u);
    EXPECT_EQ(early->completions()[0].failure()->code, 7);
    EXPECT_TRUE(early->values().empty());

    auto late = RecordingSubscriber<int, Failed>::make();
    subject.receive(late);
    // A late subscriber is still given a subscription, along with the stored failure.
    EXPECT_EQ(late->subscriptionCount(), 1);
    ASSERT_EQ(late->completions().size(), 1u);
    EXPECT_EQ(late->completions()[0].failure()->code, 7);
}

TEST(PassthroughSubject, CancelledSubscriberGetsNothingMore) {
    PassthroughSubject<int> subject;
    auto subscriber = RecordingSubscriber<int, Never>::make();
    auto other = RecordingSubscriber<int, Never>::make();
    subject.receive(subscriber);
    subject.receive(other);
    subject.send(1);
    subscriber->cancel();
    subject.send(2);
    // The cancelled subscriber misses this finish as well as the 2 before it.
    subject.send(Completion<Never>::finished());
    EXPECT_EQ(subscriber->values(), (std::vector<int>{1}));
    EXPECT_TRUE(subscriber->completions().empty());
    EXPECT_EQ(other->values(), (std::vector<int>{1, 2})); // the others stay subscribed
    EXPECT_TRUE(other->finished());
}

TEST(Subjects, DemandASubscriberAddsOnAValueCounts) {
    PassthroughSubject<int> passthrough;
    CurrentValueSubject<int> current(0);
    // Each delivered value pays for the next one: a subscriber that starts with a demand of 1 and
    // returns 1 every time never runs out. If the returned demand were ignored, each list would
    // stop after its first value.
    auto one = [](const int&) { return Demand::max(1); };
    auto fromPassthrough = RecordingSubscriber<int, Never>::make(Demand::max(1));
    auto fromCurrent = RecordingSubscriber<int, Never>::make(Demand::max(1));
    fromPassthrough->onValue = one;
    fromCurrent->onValue = one;
    passthrough.receive(fromPassthrough);
    current.receive(fromCurrent); // the current value uses up the one asked for, and asks for one more
    for (int v : {1, 2, 3}) {
        passthrough.send(v);
        current.send(v);
    }
    EXPECT_EQ(fromPassthrough->values(), (std::vector<int>{1, 2, 3}));
    // One value more than the passthrough list: the 0 came on subscription, before the loop.
    EXPECT_EQ(fromCurrent->values(), (std::vector<int>{0, 1, 2, 3}));
}

TEST(CurrentValueSubject, NewSubscriberGetsTheLatestValueThenLaterOnes) {
    CurrentValueSubject<std::string> subject("a");
    subject.send("b");
    // Overwrites "b" before anyone subscribes, so "b" is never seen.
    subject.send("c");
    auto subscriber = RecordingSubscriber<std::string, Never>::make();
    subject.receive(subscriber);
    subject.send("d");
    EXPECT_EQ(subscriber->values(), (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(subject.value(), "d");
}

TEST(CurrentValueSubject, SubscriberWithoutDemandGetsTheLatestValueAtItsNextRequest) {
    CurrentValueSubject<int> subject(0);
    auto subscriber = RecordingSubscriber<int, Never>::make(Demand::none());
    // Without demand the current value is held back, not lost; the request below fetches it.
    subject.receive(subscriber);
    EXPECT_TRUE(subscriber->values().empty());

    subscriber->request(Demand::max(1));
    EXPECT_EQ(subscriber->values(), (std::vector<int>{0}));

    // The demand is used up by now, so 1 is replaced by 2 before anyone asks, and the next request
    // brings only 2.
    subject.send(1);
    subject.send(2);
    subscriber->request(Demand::max(5));
    subscriber->request(Demand::max(5)); // the latest value is handed over once, not per request
    // Delivered at once: of the 5 + 5 asked for, the 2 used one, which leaves a demand of 9.
    subject.send(3);
    EXPECT_EQ(subscriber->values(), (std::vector<int>{0, 2, 3}));
}

TEST(Subjects, SendFromInsideACallbackIsDeliveredAtOnceWithoutDeadlock) {
    CurrentValueSubject<int> subject(0);
    auto first = RecordingSubscriber<int, Never>::make();
    auto second = RecordingSubscriber<int, Never>::make();
    first->onValue = [&](const int& value) {
        // Reacting to 1 only keeps the nested send of 10 from starting another one, which would
        // recurse without end.
        if (value == 1) {
            subject.send(10);
        }
        return Demand::none();
    };
    subject.receive(first);
    subject.receive(second);

    // `first` gets 1 and sends 10 before returning; that 10 goes to `first` and `second`, and only
    // then does the outer send go on and give 1 to `second`.
    subject.send(1);
    EXPECT_EQ(first->values(), (std::vector<int>{0, 1, 10}));
    // The nested send reaches `second` before the outer one does: delivery is synchronous.
    EXPECT_EQ(second->values(), (std::vector<int>{0, 10, 1}));
    // The subject holds the value of the newest send, even though the last one `second` received
    // is 1.
    EXPECT_EQ(subject.value(), 10);
}

TEST(Subjects, SubscribingAndCancellingFromInsideACallback) {
    PassthroughSubject<int> subject;
    auto joiner = RecordingSubscriber<int, Never>::make();
    auto quitter = RecordingSubscriber<int, Never>::make();
    // Changes the subscriber list in the middle of a delivery, once by leaving and once by
    // joining. `quitter` is captured by reference, so its own callback does not keep it alive.
    quitter->onValue = [&](const int&) {
        quitter->cancel();
        subject.receive(joiner);
        return Demand::none();
    };
    subject.receive(quitter);
    subject.send(1); // the joiner subscribes during this send: it does not get 1
    subject.send(2);
    EXPECT_EQ(quitter->values(), (std::vector<int>{1}));
    EXPECT_EQ(joiner->values(), (std::vector<int>{2}));
}

TEST(Subjects, SinkEndsWhenItsCancellableIsDestroyed) {
    PassthroughSubject<int> subject;
    std::vector<int> received;
    {
        // Leaving the block destroys the cancellable, which ends the subscription before 2 is
        // sent.
        auto cancellable = subject.sink([&](int value) { received.push_back(value); });
        subject.send(1);
    }
    subject.send(2);
    EXPECT_EQ(received, (std::vector<int>{1}));

    // A sink that captures its own subject leaves no cycle behind once cancelled (LeakSanitizer).
    auto cancellable = subject.sink([subject, &received](int value) { received.push_back(value * 10); });
    // The factor of 10 tells the sinks apart: had the first one survived, a plain 3 would stand
    // next to the 30.
    subject.send(3);
    cancellable.cancel();
    subject.send(4);
    EXPECT_EQ(received, (std::vector<int>{1, 30}));
}

TEST(Subjects, AMovedCancellableOwnsTheSubscriptionAndReplacingOneCancelsIt) {
    PassthroughSubject<int> subject;
    std::vector<int> received;
    // Declared outside the block so that the subscription moved into it outlives the two
    // cancellables inside.
    AnyCancellable kept;
    {
        auto first = subject.sink([&](int value) { received.push_back(value); });
        AnyCancellable moved(std::move(first));
        subject.send(1);
        kept = std::move(moved);
    } // the moved-from cancellables end nothing
    subject.send(2);
    kept = subject.sink([&](int value) { received.push_back(value * 10); }); // the first sink ends
    // Only the new sink may answer, giving 30; a leftover first sink would add a 3.
    subject.send(3);
    EXPECT_EQ(received, (std::vector<int>{1, 2, 30}));
}

TEST(Subjects, SinkAsksForEverythingAndTakesNothingAfterItsEnd) {
    using Probe = testsupport::ProbePublisher<int, Failed>;
    // Values and completions share one log, so their relative order is checked too.
    std::vector<std::string> events;
    auto onCompletion = [&](const Completion<Failed>& c) {
        events.push_back(c.isFinished() ? "finished" : "failed");
    };
    auto onValue = [&](int value) { events.push_back(std::to_string(value)); };
    {
        // A probe rather than a subject: it can send a second completion, or go on sending after a
        // cancel, which a subject would swallow before the sink saw it.
        Probe upstream;
        auto cancellable = upstream.sink(onCompletion, onValue);
        EXPECT_TRUE(upstream.subscription().requested().isUnlimited());
        upstream.subscriber()->receive(1);
        upstream.subscriber()->receiveCompletion(Completion<Failed>::finished());
        upstream.subscriber()->receiveCompletion(Completion<Failed>::failure(Failed{1})); // a second one
        EXPECT_EQ(events, (std::vector<std::string>{"1", "finished"}));
    }
    // Both halves use the same handlers and log, so the second one has to start empty.
    events.clear();
    {
        Probe upstream;
        auto cancellable = upstream.sink(onCompletion, onValue);
        cancellable.cancel();
        // The cancel travels upstream once, and the sink must also turn away by itself whatever
        // still arrives.
        EXPECT_EQ(upstream.subscription().cancels(), 1);
        upstream.subscriber()->receive(2); // what the upstream sends all the same
        upstream.subscriber()->receiveCompletion(Completion<Failed>::finished());
        EXPECT_TRUE(events.empty());
    }
}

TEST(Subjects, SinkSeesValuesThenTheCompletion) {
    PassthroughSubject<int, Failed> subject;
    std::vector<std::string> events;
    auto cancellable = subject.sink(
        [&](const Completion<Failed>& c) { events.push_back(c.isFinished() ? "finished" : "failed"); },
        [&](int value) { events.push_back(std::to_string(value)); });
    subject.send(1);
    // A failure reaches the same handler as a finish; `isFinished` tells them apart.
    subject.send(Completion<Failed>::failure(Failed{1}));
    EXPECT_EQ(events, (std::vector<std::string>{"1", "failed"}));
}

TEST(Subjects, ConcurrentSendersKeepTheirOrderAtEverySubscriber) {
    constexpr int kThreads = 4;
    constexpr int kValues = 5000;
    // Each value carries its sender and its position in that sender's run, so the order can be
    // checked afterwards from the recorded list alone.
    PassthroughSubject<std::pair<int, int>> subject;
    std::array<std::shared_ptr<RecordingSubscriber<std::pair<int, int>, Never>>, 3> subscribers;
    for (auto& s : subscribers) {
        s = RecordingSubscriber<std::pair<int, int>, Never>::make();
        subject.receive(s);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while the threads are already
        // running.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kValues; ++i) {
                subject.send({t, i});
            }
        });
    }
    // All senders must be done before the lists are read, or the counts would depend on timing.
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& s : subscribers) {
        const auto values = s->values();
        // Demand is unlimited, so nothing may be dropped: 4 * 5000 = 20000 values for each
        // subscriber.
        ASSERT_EQ(values.size(), std::size_t{kThreads * kValues});
        // Holds the index expected next from each sender. Senders may interleave freely: (2,0),
        // (0,0), (2,1) passes and leaves {1, 0, 2, 0}, while (2,1) ahead of (2,0) fails.
        std::array<int, kThreads> next{};
        for (const auto& [thread, index] : values) {
            ASSERT_EQ(index, next[thread]) << "sender " << thread;
            ++next[thread];
        }
    }
    // Every subscriber saw the sends in the same order: one send at a time.
    EXPECT_EQ(subscribers[0]->values(), subscribers[1]->values());
    EXPECT_EQ(subscribers[0]->values(), subscribers[2]->values());
}

TEST(CurrentValueSubject, KeepsItsValueOnceCompleted) {
    CurrentValueSubject<int> subject(1);
    subject.send(Completion<Never>::finished());
    // After the completion neither `send` nor `setValue` changes the stored value, so it stays 1.
    subject.send(2);
    subject.setValue(3);
    EXPECT_EQ(subject.value(), 1);
    auto late = RecordingSubscriber<int, Never>::make();
    subject.receive(late);
    // The value is still readable through `value()`, but a late subscriber gets just the
    // completion, not the 1.
    EXPECT_TRUE(late->values().empty());
    EXPECT_TRUE(late->finished());
}
