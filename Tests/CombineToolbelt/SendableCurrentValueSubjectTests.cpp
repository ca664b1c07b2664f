/*
 * Checks locking, order and delivery of the subject and of the main-queue wrapper that sends
 * through one. The two stress tests do their work inside a std::async task and wait for it with a
 * time limit, so a deadlock ends the process with a message instead of hanging it. Direct
 * subscribers receive values inside the send, so what they record can be compared as soon as the
 * sends return. The wrapper's projected values arrive later, once the test lets the main queue
 * run.
 */
#include "Tests/Combine/RecordingSubscriber.h"
#include "Tests/Support/RunTogether.h"

#include "CombineToolbelt/MainActorPublished.h"
#include "CombineToolbelt/SendableCurrentValueSubject.h"

#include "Platform/Concurrency/MainQueue.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace platform::combine;
using testsupport::RecordingSubscriber;
using vtr::MainActorPublished;
using vtr::SendableCurrentValueSubject;

namespace {

// One sent value, labelled so that the order of deliveries can be checked per sender afterwards.
struct Tagged {
    int sender = -1; // -1: the initial value
    int sequence = 0;
    bool echo = false;
    // Compares all three fields, so an echo never equals the value it repeats.
    friend bool operator==(const Tagged&, const Tagged&) = default;
};

} // namespace

TEST(SendableCurrentValueSubject, ConcurrentSendersWithAResendingSubscriberNeitherDeadlockNorReorder) {
    constexpr int kSenders = 4;
    constexpr int kValues = 10000;
    SendableCurrentValueSubject<Tagged> subject(Tagged{});
    // Touched only inside deliveries, which run under the subject's lock.
    std::vector<Tagged> delivered;
    auto cancellable = subject.sink([&](Tagged value) {
        delivered.push_back(value);
        // The echo test stops the recursion after one level. The sender test skips the initial
        // value, whose sequence 0 would otherwise pass the modulo check. What is left is sequences
        // 0, 100, ... 9900, or 100 echoes per sender.
        if (!value.echo && value.sender >= 0 && value.sequence % 100 == 0) {
            subject.send(Tagged{value.sender, value.sequence, true}); // re-entrant send
        }
    });

    auto run = std::async(std::launch::async, [&] {
        std::vector<std::thread> senders;
        for (int s = 0; s < kSenders; ++s) {
            senders.emplace_back([&, s] {
                for (int i = 0; i < kValues; ++i) {
                    subject.send(Tagged{s, i, false});
                }
            });
        }
        for (auto& sender : senders) {
            sender.join();
        }
    });
    // Aborting is the only way out here: the destructor of a future from std::async waits for its
    // task, so returning from a deadlocked test would hang as well.
    if (run.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        std::fputs("watchdog: senders did not finish, deadlock\n", stderr);
        std::abort();
    }

    // next[s] is the sequence expected next from sender s. The senders may interleave freely, but
    // within one sender no value may be missing, repeated or out of order.
    std::array<int, kSenders> next{};
    int echoes = 0;
    // Entry 0 is the initial value, delivered on subscribing; its sender of -1 must not be used as
    // an index.
    for (std::size_t i = 1; i < delivered.size(); ++i) {
        const auto& value = delivered[i];
        if (value.echo) {
            // An echo follows its own value at once: it was sent from inside that delivery.
            ASSERT_EQ(delivered[i - 1], (Tagged{value.sender, value.sequence, false}));
            ++echoes;
            continue;
        }
        ASSERT_EQ(value.sequence, next[value.sender]) << "sender " << value.sender;
        ++next[value.sender];
    }
    EXPECT_EQ(next, (std::array<int, kSenders>{kValues, kValues, kValues, kValues}));
    EXPECT_EQ(echoes, kSenders * kValues / 100);
    // The stored value and the last delivery must agree, which fails if two sends store in one
    // order and deliver in the other.
    EXPECT_EQ(subject.value(), delivered.back());
}

// A subscriber that asks for one value at a time is handed the current value by its own request,
// on its thread, while senders take the subject's lock on theirs; reading the subject from inside
// that delivery must not deadlock with a send.
TEST(SendableCurrentValueSubject, ARequestFromAnotherThreadAndASendNeverDeadlock) {
    constexpr int kRounds = 20000;
    SendableCurrentValueSubject<int> subject(0);
    // With no initial demand, and none added by onValue, a delivery needs one of the requests made
    // below.
    auto subscriber = RecordingSubscriber<int, Never>::make(Demand::none());
    subscriber->onValue = [&](const int&) {
        (void)subject.value(); // re-enters the subject from inside the delivery
        return Demand::none();
    };
    subject.receive(subscriber);

    auto run = std::async(std::launch::async, [&] {
        testsupport::runTogether(
            [&] {
                for (int i = 1; i <= kRounds; ++i) {
                    subject.send(i);
                }
            },
            [&] {
                for (int i = 0; i < kRounds; ++i) {
                    subscriber->request(Demand::max(1));
                }
            });
    });
    if (run.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        std::fputs("watchdog: a request and a send deadlocked\n", stderr);
        std::abort();
    }
    // Only the stored value is checked: how many values the subscriber receives depends on how the
    // threads interleave.
    EXPECT_EQ(subject.value(), kRounds);
}

TEST(SendableCurrentValueSubject, LateSubscriberGetsTheLatestValueAndWithLockPassesResultsAndErrors) {
    SendableCurrentValueSubject<int> subject(0);
    // Sent before anyone subscribes, so 1 is replaced by 2 and never seen by the subscriber.
    subject.send(1);
    subject.send(2);
    auto subscriber = RecordingSubscriber<int, Never>::make();
    subject.receive(subscriber);
    subject.send(3);
    EXPECT_EQ(subscriber->values(), (std::vector<int>{2, 3}));

    EXPECT_EQ(subject.withLock([](CurrentValueSubject<int>& s) { return s.value() * 10; }), 30);
    EXPECT_THROW(subject.withLock([](CurrentValueSubject<int>&) -> int { throw std::runtime_error("body"); }),
                 std::runtime_error);
    // The exception left the value alone and the subject usable.
    EXPECT_EQ(subject.value(), 3);

    // Completing through the reference passed to the body reaches the subscriber attached to the
    // outer subject.
    subject.withLock([](CurrentValueSubject<int>& s) { s.send(Completion<Never>::finished()); });
    EXPECT_TRUE(subscriber->finished());
}

TEST(MainActorPublished, ObserversRunOnTheMainQueueOneTurnAfterTheSend) {
    auto& main = platform::MainQueue::shared();
    MainActorPublished<int> published(0);
    std::vector<int> received;
    // One delivery off the main queue turns this false for good.
    bool onMain = true;
    auto cancellable = published.projectedValue().sink([&](int value) {
        received.push_back(value);
        onMain = onMain && main.isCurrent();
    });
    EXPECT_TRUE(received.empty()); // even the current value waits for the main queue

    std::thread([copy = published] {
        copy.setWrappedValue(1);
    }).join(); // a copy sends through the same subject
    // The new value can be read at once, although the sink has not been told of it yet.
    EXPECT_EQ(published.wrappedValue(), 1);
    ASSERT_TRUE(main.runUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received, (std::vector<int>{0, 1}));
    EXPECT_TRUE(onMain);
}

TEST(MainActorPublished, RemovesDuplicatesOfTheCurrentValueOnlyWhenAsked) {
    struct Case {
        bool removeDuplicates;
        std::vector<std::string> assignments;
        std::vector<std::string> expected; // after the initial "a"
    };
    const std::vector<Case> cases = {
        {true, {"b", "b"}, {"b"}},
        {false, {"b", "b"}, {"b", "b"}},
        {true, {"a"}, {}},
        {true, {"b", "a", "b"}, {"b", "a", "b"}}, // equal values apart from each other are all sent
    };
    for (const auto& c : cases) {
        MainActorPublished<std::string> published("a", c.removeDuplicates);
        auto subscriber = RecordingSubscriber<std::string, Never>::make();
        // Subscribing to the inner subject bypasses the main queue, so the values are there
        // without running it.
        published.subject.receive(subscriber);
        for (const auto& value : c.assignments) {
            published.setWrappedValue(value);
        }
        auto expected = c.expected;
        // The initial value reaches the subscriber first. For the case that assigns only "a"
        // again, the whole expected list is therefore {"a"}.
        expected.insert(expected.begin(), "a");
        EXPECT_EQ(subscriber->values(), expected) << "removeDuplicates " << c.removeDuplicates;
    }
}
