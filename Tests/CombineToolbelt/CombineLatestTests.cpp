/*
 * Checks the combineLatest family for five to eleven inputs, built both through the
 * `combineLatest` functions and through the named publisher types. The first tuple appears once
 * every input has sent a value; after that each new value gives another tuple with the latest
 * values of the others, as far as demand allows. The inputs are passthrough subjects, so a test
 * chooses the order of arrival, but has to attach its subscriber before sending because nothing is
 * replayed. Further cases cover failure, finish and how often an input is subscribed to.
 */
#include "Tests/Combine/RecordingSubscriber.h"

#include "CombineToolbelt/CombineLatest.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace platform::combine;
using testsupport::RecordingSubscriber;

namespace {

struct Failed {
    int code;
};

using Input = PassthroughSubject<int, Failed>;

// Eleven inputs; `a` to `k` are inputs[0] to inputs[10].
struct Eleven {
    std::array<Input, 11> inputs;

    // Each call builds a new combined publisher over the same subjects, so sending through
    // `inputs` reaches its subscribers even when the publisher itself was a temporary.
    auto publisher() const {
        const auto& i = inputs;
        return vtr::Publishers::CombineLatest11<Input, Input, Input, Input, Input, Input, Input, Input, Input,
                                                Input, Input>(i[0], i[1], i[2], i[3], i[4], i[5], i[6], i[7],
                                                              i[8], i[9], i[10]);
    }
};

using Tuple11 = std::tuple<int, int, int, int, int, int, int, int, int, int, int>;

// Counts subscriptions to a publisher.
struct Counted : PublisherOperators<Counted> {
    using Output = int;
    using Failure = Failed;
    Input input;
    // Held by shared pointer so that copies of this publisher count into the same int, and so that
    // the const `receive` can increase it.
    std::shared_ptr<int> subscriptions = std::make_shared<int>(0);
    void receive(SubscriberPointer<int, Failed> subscriber) const {
        ++*subscriptions;
        input.receive(std::move(subscriber));
    }
};

} // namespace

TEST(CombineLatestFamily, ElevenInputsEmittingOnceInAnyOrderGiveOneFlatTuple) {
    Eleven eleven;
    auto subscriber = RecordingSubscriber<Tuple11, Failed>::make();
    eleven.publisher().receive(subscriber);
    // Every index but 5, in mixed order. Input i sends i + 1, so a value in the wrong slot shows
    // at once.
    for (int index : {10, 3, 0, 7, 1, 9, 2, 8, 4, 6}) {
        eleven.inputs[index].send(index + 1);
    }
    EXPECT_TRUE(subscriber->values().empty()); // `f` has not emitted yet
    eleven.inputs[5].send(6);
    EXPECT_EQ(subscriber->values(), (std::vector<Tuple11>{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}));

    // Each send gives a tuple of its own: 110 and 111 replace the last slot one after the other,
    // then 100 replaces the first while 111 stays.
    eleven.inputs[10].send(110);
    eleven.inputs[10].send(111);
    eleven.inputs[0].send(100);
    EXPECT_EQ(subscriber->values(), (std::vector<Tuple11>{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                                                          {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 110},
                                                          {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 111},
                                                          {100, 2, 3, 4, 5, 6, 7, 8, 9, 10, 111}}));
}

TEST(CombineLatestFamily, ElevenWithDemandOneGiveOneTupleThenNothingUntilTheNextRequest) {
    Eleven eleven;
    auto subscriber = RecordingSubscriber<Tuple11, Failed>::make(Demand::max(1));
    eleven.publisher().receive(subscriber);
    // The eleventh send completes the first tuple, which uses up the demand of 1.
    for (int index = 0; index < 11; ++index) {
        eleven.inputs[index].send(index + 1);
    }
    EXPECT_EQ(subscriber->values(), (std::vector<Tuple11>{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}));

    // Both arrive without demand, so no tuple comes of them, neither now nor at the next request.
    eleven.inputs[10].send(12);
    eleven.inputs[0].send(13);
    EXPECT_EQ(subscriber->values().size(), 1u);

    subscriber->request(Demand::max(1));
    EXPECT_EQ(subscriber->values().size(), 1u); // a request replays nothing
    eleven.inputs[10].send(14);
    eleven.inputs[10].send(15);
    // 14 takes the one demand and 15 comes too late. The first slot still shows 1: the 13 sent to
    // that input while there was no demand was not taken up as its latest value.
    EXPECT_EQ(subscriber->values(), (std::vector<Tuple11>{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                                                          {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14}}));
}

TEST(CombineLatestFamily, OperatorsBuildFlatTuplesInInputOrder) {
    // Alternating types guard the order at compile time as well: a tuple with an int and a string
    // swapped would not convert to the element types of the vectors below.
    PassthroughSubject<int> a, c, e, g;
    PassthroughSubject<std::string> b, d, f, h;
    std::vector<std::tuple<int, std::string, int, std::string, int>> five;
    std::vector<std::tuple<int, std::string, int, std::string, int, std::string, int, std::string>> eight;
    // Both combinations listen to the same subjects: `e` completes the five, while the eight also
    // has to wait for `h`.
    auto fiveCancellable = vtr::combineLatest(a, b, c, d, e).sink([&](auto t) { five.push_back(t); });
    auto eightCancellable =
        vtr::combineLatest(a, b, c, d, e, f, g, h).sink([&](auto t) { eight.push_back(t); });
    a.send(1), b.send("b"), c.send(3), d.send("d");
    EXPECT_TRUE(five.empty()); // four of five have emitted
    e.send(5);
    f.send("f"), g.send(7), h.send("h");
    EXPECT_EQ(five, (std::vector<std::tuple<int, std::string, int, std::string, int>>{{1, "b", 3, "d", 5}}));
    // The eight-input combination saw `a` to `e` earlier and kept them, so `h` as the last missing
    // input gives exactly one tuple.
    ASSERT_EQ(eight.size(), 1u);
    EXPECT_EQ(eight[0], (std::tuple<int, std::string, int, std::string, int, std::string, int, std::string>{
                            1, "b", 3, "d", 5, "f", 7, "h"}));

    // Checked by type alone, with no subscriber. Sizes of 6 and 7 show that the output is flat; a
    // pair nested in pairs would have size 2.
    auto six = vtr::combineLatest(a, b, c, d, e, f);
    auto seven = vtr::combineLatest(a, b, c, d, e, f, g);
    static_assert(std::tuple_size_v<decltype(six)::Output> == 6);
    static_assert(std::tuple_size_v<decltype(seven)::Output> == 7);
}

namespace {
// Ignores its index, so that expanding a pack of N indices yields the same type N times; `IntAt`
// does the same for the tuple slots.
template <std::size_t>
using InputAt = Input;
template <std::size_t>
using IntAt = int;

// Input i sends i + 1: the one combined value lists them in input order.
template <template <typename...> class Combined, std::size_t... I>
void expectInputOrder(std::index_sequence<I...>) {
    // One subject per index, so the length of the index sequence has to match the number of inputs
    // that `Combined` takes.
    std::array<Input, sizeof...(I)> inputs;
    auto subscriber = RecordingSubscriber<std::tuple<IntAt<I>...>, Failed>::make();
    Combined<InputAt<I>...>(inputs[I]...).receive(subscriber);
    (inputs[I].send(static_cast<int>(I) + 1), ...);
    // With the indices 0 to 4 the inputs send 1 to 5 in turn; the last send completes the one
    // tuple {1, 2, 3, 4, 5}.
    EXPECT_EQ(subscriber->values(),
              (std::vector<std::tuple<IntAt<I>...>>{std::make_tuple(static_cast<int>(I) + 1 ...)}))
        << sizeof...(I) << " inputs";
}
} // namespace

TEST(CombineLatestFamily, EveryMemberListsItsInputsInOrder) {
    using namespace vtr::Publishers;
    expectInputOrder<CombineLatest5>(std::make_index_sequence<5>());
    expectInputOrder<CombineLatest6>(std::make_index_sequence<6>());
    expectInputOrder<CombineLatest7>(std::make_index_sequence<7>());
    expectInputOrder<CombineLatest8>(std::make_index_sequence<8>());
    expectInputOrder<CombineLatest9>(std::make_index_sequence<9>());
    expectInputOrder<CombineLatest10>(std::make_index_sequence<10>());
    expectInputOrder<CombineLatest11>(std::make_index_sequence<11>());
}

TEST(CombineLatestFamily, FailureAndFinishReachTheSubscriber) {
    {
        Eleven eleven;
        auto subscriber = RecordingSubscriber<Tuple11, Failed>::make();
        eleven.publisher().receive(subscriber);
        for (int index = 0; index < 11; ++index) {
            eleven.inputs[index].send(index);
        }
        // One failing input ends the whole combination, so the 99 sent next by a healthy input
        // gives no second tuple.
        eleven.inputs[6].send(Completion<Failed>::failure(Failed{6}));
        eleven.inputs[0].send(99);
        ASSERT_EQ(subscriber->completions().size(), 1u);
        EXPECT_EQ(subscriber->completions()[0].failure()->code, 6);
        EXPECT_EQ(subscriber->values().size(), 1u);
    }
    {
        Eleven eleven;
        auto subscriber = RecordingSubscriber<Tuple11, Failed>::make();
        eleven.publisher().receive(subscriber);
        for (int index = 0; index < 11; ++index) {
            // Every input sends a value before it finishes, so none of them ends empty.
            eleven.inputs[index].send(index);
            eleven.inputs[index].send(Completion<Failed>::finished());
            // The finish is held back until the last input ends: nothing for the indices 0 to 9, a
            // completion at index 10.
            EXPECT_EQ(subscriber->completions().empty(), index < 10);
        }
        EXPECT_TRUE(subscriber->finished());
    }
}

TEST(CombineLatestFamily, EachSubscriberSubscribesToEveryInputAndNoneBeforeOne) {
    Counted counted;
    Input b, c, d, e;
    auto five = vtr::combineLatest(counted, b, c, d, e);
    // Building the combination must not subscribe to anything yet.
    EXPECT_EQ(*counted.subscriptions, 0);

    auto first = RecordingSubscriber<std::tuple<int, int, int, int, int>, Failed>::make();
    auto second = RecordingSubscriber<std::tuple<int, int, int, int, int>, Failed>::make();
    five.receive(first);
    // Sent before `second` is attached, so only `first` gets the tuple {1, 2, 3, 4, 5}.
    counted.input.send(1), b.send(2), c.send(3), d.send(4), e.send(5);
    five.receive(second);
    // One subscription per subscriber: the combination does not share its inputs between them.
    EXPECT_EQ(*counted.subscriptions, 2);
    e.send(6);
    // The 6 gives `first` its second tuple, {1, 2, 3, 4, 6}.
    EXPECT_EQ(first->values().size(), 2u);
    EXPECT_TRUE(second->values().empty()); // its own chain has seen only e's 6 yet
}
