/*
 * Checks how the operators treat values, demand, completion and cancellation, by comparing what a
 * subscriber collected with the expected lists. A test subscribes through record or sink before it
 * sends, because a passthrough subject keeps no value for later. The subject delivers inside send,
 * so results are read right after it without waiting. Where a test must see the requests or
 * cancels that travel upstream, or hand over a subscription late, a ProbePublisher takes the place
 * of the subject.
 */
#include "Tests/Combine/RecordingSubscriber.h"

#include "Platform/Combine/Combine.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

using namespace platform::combine;
using testsupport::ProbePublisher;
using testsupport::record;
using testsupport::RecordingSubscriber;

namespace {

// Carries a code so that a test can tell which failure arrived, not merely that one did.
struct Failed {
    int code;
};

} // namespace

TEST(Demand, CountsSaturateAndUnlimitedAbsorbsEveryChange) {
    constexpr auto largest = std::numeric_limits<std::size_t>::max();
    const Demand huge = Demand::max(largest);
    EXPECT_FALSE(huge.isUnlimited()); // the largest count is still a count
    // The count is held one below the type's maximum, so even this request stays distinct from
    // unlimited. Adding two such counts gives unlimited instead of wrapping round to a smaller
    // number.
    EXPECT_EQ(huge.max(), largest - 1);
    EXPECT_TRUE((huge + huge).isUnlimited());
    EXPECT_EQ(Demand::max(2) + Demand::max(3), Demand::max(5));
    EXPECT_TRUE((Demand::max(2) + Demand::unlimited()).isUnlimited());

    EXPECT_EQ(Demand::max(2).decrement(), Demand::max(1));
    // Taking one from none must not wrap: an unsigned zero minus one would turn a spent demand
    // into a huge one.
    EXPECT_EQ(Demand::none().decrement(), Demand::none());
    EXPECT_EQ(Demand::unlimited().decrement(), Demand::unlimited());
    EXPECT_FALSE(Demand::none().isPositive());
    EXPECT_TRUE(Demand::max(1).isPositive());
}

TEST(Operators, TransformValuesInOrder) {
    PassthroughSubject<int> subject;
    auto mapped = record(subject.map([](int v) { return std::to_string(v * 2); }));
    auto compact =
        record(subject.compactMap([](int v) { return v % 2 ? std::optional<int>(v) : std::nullopt; }));
    // Subtraction does not commute: the accumulator comes first.
    auto scanned = record(subject.scan(100, [](int total, int v) { return total - v; }));
    auto distinct = record(subject.removeDuplicates());
    auto byParity = record(subject.removeDuplicates([](int a, int b) { return a % 2 == b % 2; }));
    // Compared with the last value passed on (not the last one dropped), and that one comes first.
    auto rising = record(subject.removeDuplicates([](int previous, int v) { return v <= previous + 1; }));

    // One input feeds all six chains. In the rising one, 1 passes, the next 1 and the 2 are
    // dropped, and 3 passes because it is compared with 1; compared with the dropped 2 it would go
    // too, as 3 <= 3.
    for (int v : {1, 1, 2, 3, 3, 5, 4}) {
        subject.send(v);
    }
    EXPECT_EQ(mapped->values(), (std::vector<std::string>{"2", "2", "4", "6", "6", "10", "8"}));
    EXPECT_EQ(compact->values(), (std::vector<int>{1, 1, 3, 3, 5}));
    // The seed 100 is not emitted itself: the first output is 100 - 1 = 99, the next 99 - 1 = 98.
    EXPECT_EQ(scanned->values(), (std::vector<int>{99, 98, 96, 93, 90, 85, 81}));
    EXPECT_EQ(distinct->values(), (std::vector<int>{1, 2, 3, 5, 4}));
    // 5 is dropped although it differs from 3, since both are odd; 4 then changes parity and
    // passes.
    EXPECT_EQ(byParity->values(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(rising->values(), (std::vector<int>{1, 3, 5}));
}

TEST(Operators, DroppedValuesDoNotUseUpDemand) {
    PassthroughSubject<int> subject;
    auto compact =
        record(subject.compactMap([](int v) { return v > 0 ? std::optional<int>(v) : std::nullopt; }),
               Demand::max(2));
    auto distinct = record(subject.removeDuplicates(), Demand::max(2));
    for (int v : {-1, 1, 1, -1, 2, 3}) {
        subject.send(v);
    }
    // The leading -1 maps to nothing and leaves the demand at 2, so both 1s arrive; 2 and 3 then
    // find it spent.
    EXPECT_EQ(compact->values(), (std::vector<int>{1, 1}));
    EXPECT_EQ(distinct->values(), (std::vector<int>{-1, 1})); // the repeated 1 cost nothing
}

TEST(Operators, CompletionAndCancellationPassThrough) {
    PassthroughSubject<int, Failed> subject;
    auto mapped = record(subject.map([](int v) { return v; }).scan(0, [](int a, int b) { return a + b; }));
    auto cancelled = record(subject.map([](int v) { return v; }));
    subject.send(1);
    cancelled->cancel();
    subject.send(2);
    subject.send(Completion<Failed>::failure(Failed{3}));
    EXPECT_EQ(mapped->values(), (std::vector<int>{1, 3}));
    ASSERT_EQ(mapped->completions().size(), 1u);
    EXPECT_EQ(mapped->completions()[0].failure()->code, 3);
    EXPECT_EQ(cancelled->values(), (std::vector<int>{1}));
    // It was cancelled before the second value and the failure were sent, so neither reaches it.
    EXPECT_TRUE(cancelled->completions().empty());
}

TEST(Operators, SetFailureTypeAndEraseKeepValuesAndFinish) {
    PassthroughSubject<int> subject;
    // The subject cannot fail, so its Completion<Never> has to reach the subscriber as a
    // Completion<Failed>.
    AnyPublisher<int, Failed> erased = subject.setFailureType<Failed>().eraseToAnyPublisher();
    auto subscriber = record(erased);
    subject.send(4);
    subject.send(Completion<Never>::finished());
    EXPECT_EQ(subscriber->values(), (std::vector<int>{4}));
    EXPECT_TRUE(subscriber->finished());
}

TEST(CombineLatest, EmitsLatestTuplesOnceEveryInputHasEmitted) {
    PassthroughSubject<int, Failed> a;
    PassthroughSubject<std::string, Failed> b;
    PassthroughSubject<char, Failed> c;
    auto subscriber = record(a.combineLatest(b, c));
    a.send(1);
    a.send(2);
    b.send("x");
    EXPECT_TRUE(subscriber->values().empty());
    // The first tuple appears only now and holds 2: the earlier 1 was overwritten while b and c
    // had not yet emitted.
    c.send('p');
    b.send("y");
    a.send(3);
    using T = std::tuple<int, std::string, char>;
    EXPECT_EQ(subscriber->values(), (std::vector<T>{{2, "x", 'p'}, {2, "y", 'p'}, {3, "y", 'p'}}));
}

TEST(CombineLatest, DropsCombinationsWithoutDemandAndPassesRequestsToEveryInput) {
    using T = std::tuple<int, int>;
    PassthroughSubject<int> a;
    CurrentValueSubject<int> b(0);
    auto subscriber = record(a.combineLatest(b), Demand::max(1)); // b hands over 0 at once
    a.send(1);
    EXPECT_EQ(subscriber->values(), (std::vector<T>{{1, 0}}));

    subscriber->request(Demand::max(1)); // one more for a and for b
    b.send(5);
    EXPECT_EQ(subscriber->values(), (std::vector<T>{{1, 0}, {1, 5}}));

    a.send(2); // a still had demand; the combination has none: (2, 5) is dropped, 2 kept as a's latest
    subscriber->request(Demand::max(1));
    EXPECT_EQ(subscriber->values().size(), 2u); // nothing replayed at the request
    b.send(6);
    EXPECT_EQ(subscriber->values(), (std::vector<T>{{1, 0}, {1, 5}, {2, 6}}));
}

TEST(CombineLatest, DemandTheSubscriberAddsOnAValueReachesEveryInput) {
    PassthroughSubject<int> a;
    PassthroughSubject<int> b;
    auto subscriber = record(a.combineLatest(b), Demand::max(1));
    // The returned demand must go to a as well as to b: a spent its single request on 1, so
    // without more the 2 sent below would be dropped and (2, 1) would not appear.
    subscriber->onValue = [](const std::tuple<int, int>&) { return Demand::max(1); };
    a.send(1);
    b.send(1); // uses up the one asked for, and asks for one more
    a.send(2);
    EXPECT_EQ(subscriber->values(), (std::vector<std::tuple<int, int>>{{1, 1}, {2, 1}}));
}

TEST(CombineLatest, FinishesWhenAllFinishAndFailsOnTheFirstFailure) {
    {
        PassthroughSubject<int, Failed> a;
        PassthroughSubject<int, Failed> b;
        auto subscriber = record(a.combineLatest(b));
        a.send(1);
        a.send(Completion<Failed>::finished());
        b.send(2); // a finished, its latest value still combines
        EXPECT_TRUE(subscriber->completions().empty());
        b.send(Completion<Failed>::finished());
        EXPECT_EQ(subscriber->values(), (std::vector<std::tuple<int, int>>{{1, 2}}));
        EXPECT_TRUE(subscriber->finished());
    }
    {
        PassthroughSubject<int, Failed> a;
        PassthroughSubject<int, Failed> b;
        auto subscriber = record(a.combineLatest(b));
        // A second subscriber, directly on b, shows that b's failure still reaches others, and
        // reaches them once.
        auto bWatcher = record(b);
        b.send(Completion<Failed>::failure(Failed{9}));
        ASSERT_EQ(subscriber->completions().size(), 1u);
        EXPECT_EQ(subscriber->completions()[0].failure()->code, 9);
        // The combination has already failed, so a's later value and finish must not add a second
        // completion.
        a.send(1);
        a.send(Completion<Failed>::finished());
        EXPECT_EQ(subscriber->completions().size(), 1u);
        EXPECT_EQ(bWatcher->completions().size(), 1u);
    }
}

TEST(CombineLatest, CancellingCancelsEveryInput) {
    PassthroughSubject<int> a;
    PassthroughSubject<int> b;
    // Declared before the cancellable so that it outlives the sink, whose closure refers to it.
    std::vector<std::tuple<int, int>> received;
    auto cancellable = a.combineLatest(b).sink([&](std::tuple<int, int> t) { received.push_back(t); });
    a.send(1);
    b.send(1);
    cancellable.cancel();
    a.send(2);
    b.send(2);
    EXPECT_EQ(received.size(), 1u);
}

TEST(CombineLatest, AFailureOrACancellationCancelsTheInputsThatAreLeft) {
    using Probe = ProbePublisher<int, Failed>;
    {
        Probe a;
        Probe b;
        auto subscriber = record(a.combineLatest(b));
        b.subscriber()->receiveCompletion(Completion<Failed>::failure(Failed{9}));
        EXPECT_EQ(a.subscription().cancels(), 1);
        EXPECT_EQ(b.subscription().cancels(), 0); // the failed input has ended already
    }
    {
        Probe a;
        Probe b;
        auto subscriber = record(a.combineLatest(b));
        subscriber->cancel();
        EXPECT_EQ(a.subscription().cancels(), 1);
        EXPECT_EQ(b.subscription().cancels(), 1);
        a.subscriber()->receive(1); // values the inputs send all the same are not passed on
        b.subscriber()->receive(2);
        EXPECT_TRUE(subscriber->values().empty());
    }
}

TEST(CombineLatest, AnInputSubscribedLateGetsTheDemandAskedBefore) {
    ProbePublisher<int, Failed> a;
    ProbePublisher<int, Failed> late(/*handOverAtOnce=*/false);
    // The subscriber asks for 3 before late has handed over its subscription, so the combination
    // has to remember that demand and pass it on later; a gets its 3 without waiting for late.
    auto subscriber = record(a.combineLatest(late), Demand::max(3));
    EXPECT_EQ(a.subscription().requested(), Demand::max(3));
    late.deliverSubscription();
    EXPECT_EQ(late.subscription().requested(), Demand::max(3));
}
