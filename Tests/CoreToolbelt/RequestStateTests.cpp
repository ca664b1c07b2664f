/*
 * Checks how a request's state moves between idle and loading, and how states compare, hash and
 * describe themselves. Values and errors sit in shared boxes compared by identity, so equal
 * contents in two different boxes make two different states. A load ends through handleSuccess,
 * handleFailure, handleResult or handleCancel, after which the state is idle and the events tried
 * on it leave it alone. The later tests cover case paths, paged responses, and the cached and
 * errorless variants; the errorless one compares by plain value.
 */
#include "CoreToolbelt/LoadingState/PagedRequestState.h"
#include "CoreToolbelt/LoadingState/RequestState.h"

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/CancellationError.h"
#include "Platform/Foundation/URLError.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using State = vtr::RequestState<std::int64_t>;
using Idle = State::Idle;
using Loading = State::Loading;
using Box = vtr::SharedReference<std::int64_t>;
using ErrorBox = vtr::SharedReference<std::exception_ptr>;

// An ordinary error, which handleFailure records instead of treating it as a cancel. Its text
// "boom" shows up in the expected descriptions.
std::exception_ptr failureError() {
    return std::make_exception_ptr(std::runtime_error("boom"));
}
std::exception_ptr cancellationError() {
    return std::make_exception_ptr(platform::CancellationError());
}

// Every box a state holds, for telling kept boxes from new ones.
std::vector<platform::UUID> boxIds(const State& state) {
    std::vector<platform::UUID> ids;
    // Only a reload carries a box. A first load adds nothing, so its list of ids stays empty.
    auto addLoading = [&](const Loading& loading) {
        if (auto* reloading = loading.getIf<Loading::Reloading>())
            ids.push_back(reloading->value.id());
    };
    // A state is either loading or idle, so idleState() is dereferenced only once loadingState()
    // has come back null.
    if (auto* loading = state.loadingState()) {
        addLoading(*loading);
    } else if (auto* success = state.idleState()->getIf<Idle::Success>()) {
        ids.push_back(success->value.id());
    } else if (auto* failure = state.idleState()->getIf<Idle::Failure>()) {
        addLoading(failure->loading);
        // The error's id goes in after the id of the value being reloaded. TransitionTable reads
        // back() as the box of the newest outcome, so this order must stay.
        ids.push_back(failure->error.id());
    }
    // Empty for the initial state and for a first load, which hold no box.
    return ids;
}

} // namespace

// Runs each event on a fresh copy of each starting state, then checks the description, that
// loading is over, and which boxes were kept or replaced. The description alone can't tell a kept
// box from a new one with the same value.
TEST(RequestState, TransitionTable) {
    // The finished and the reloading state share this one box, so a cancelled reload can be
    // compared by identity with the state it began from.
    const Box shown(5);
    const State initial = State::initial();
    const State succeeded = Idle::success(shown);
    const State failed = Idle::failure(Loading::first(), ErrorBox(failureError()));
    const State first = Loading::first();
    const State reloading = Loading::reloading(shown);

    enum class Outcome {
        unchanged,  // equal to the state before, boxes included
        restored,   // idle(success) with the reload's own box
        newOutcome, // the outcome in a new box; a failure keeps the loading case that ran
    };
    using Event = std::function<void(State&)>;
    struct Row {
        const char* name;
        State before;
        Event event;
        Outcome outcome;
        std::string after; // debugDescription
    };
    const Event success = [](State& s) { s.handleSuccess(7); };
    const Event failure = [](State& s) { s.handleFailure(failureError()); };
    // handleFailure takes both kinds of cancellation error, this one and the URL one below, as a
    // cancel and records no failure.
    const Event cancellation = [](State& s) { s.handleFailure(cancellationError()); };
    const Event urlCancellation = [](State& s) {
        s.handleFailure(std::make_exception_ptr(platform::URLError(platform::URLError::cancelled)));
    };
    const Event cancel = [](State& s) { s.handleCancel(); };
    const Event resultSuccess = [](State& s) { s.handleResult(vtr::Result<std::int64_t>::success(7)); };
    const Event resultCancellation = [](State& s) {
        s.handleResult(vtr::Result<std::int64_t>::failure(cancellationError()));
    };
    const std::string prefix = "RequestState<Int, Error>";

    std::vector<Row> rows;
    // Events that reach an idle state come too late and must change nothing: three idle states
    // times six events give 18 rows, each expecting its own starting description.
    for (const auto& [name, idle] :
         {std::pair{"initial", initial}, {"success", succeeded}, {"failure", failed}}) {
        for (const auto& event : {success, failure, cancellation, urlCancellation, cancel, resultSuccess})
            rows.push_back({name, idle, event, Outcome::unchanged, idle.debugDescription()});
    }
    // From a loading state the result depends on whether there is an old value to fall back on: a
    // cancelled first load goes to initial, a cancelled reload goes back to success(5).
    const std::vector<Row> loadingRows = {
        {"first, success", first, success, Outcome::newOutcome, prefix + ".idle(.success(7))"},
        {"first, result success", first, resultSuccess, Outcome::newOutcome, prefix + ".idle(.success(7))"},
        {"first, failure", first, failure, Outcome::newOutcome,
         prefix + ".idle(.failure(.first, error: boom))"},
        {"first, cancel", first, cancel, Outcome::unchanged, prefix + ".idle(.initial)"},
        {"first, cancellation as failure", first, cancellation, Outcome::unchanged,
         prefix + ".idle(.initial)"},
        {"first, URL cancellation as failure", first, urlCancellation, Outcome::unchanged,
         prefix + ".idle(.initial)"},
        // handleResult records whatever failure it is given, cancellations included.
        {"first, cancellation as result", first, resultCancellation, Outcome::newOutcome,
         prefix + ".idle(.failure(.first, error: The operation was cancelled.))"},
        {"reloading, success", reloading, success, Outcome::newOutcome, prefix + ".idle(.success(7))"},
        {"reloading, failure", reloading, failure, Outcome::newOutcome,
         prefix + ".idle(.failure(.reloading(5), error: boom))"},
        {"reloading, cancel", reloading, cancel, Outcome::restored, prefix + ".idle(.success(5))"},
        {"reloading, cancellation as failure", reloading, cancellation, Outcome::restored,
         prefix + ".idle(.success(5))"},
    };
    rows.insert(rows.end(), loadingRows.begin(), loadingRows.end());

    for (const auto& row : rows) {
        // The event works on a copy, because row.before is still needed below for comparing boxes
        // and the loading case.
        State state = row.before;
        row.event(state);
        EXPECT_EQ(state.debugDescription(), row.after) << row.name;
        EXPECT_FALSE(state.isLoading()) << row.name;
        switch (row.outcome) {
        case Outcome::unchanged:
            // A cancelled first load has no earlier value, so for a loading row "unchanged" means
            // back at the initial state, as if the load had never begun. Idle rows must equal
            // their own starting state.
            if (row.before.isLoading())
                EXPECT_EQ(state, initial) << row.name;
            else
                EXPECT_EQ(state, row.before) << row.name;
            break;
        case Outcome::restored:
            // Equality goes by box, so a new box holding 5 would fail here even though its
            // description matches.
            EXPECT_EQ(state, State(Idle::success(shown))) << row.name;
            EXPECT_EQ(state, succeeded) << row.name; // the state the reload started from
            break;
        case Outcome::newOutcome: {
            const auto before = boxIds(row.before);
            const auto after = boxIds(state);
            // back() on an empty vector is undefined, so the test has to stop here if the new
            // state holds no box.
            ASSERT_FALSE(after.empty()) << row.name;
            // Only the last id has to be new. After a failed reload the list is the shown value's
            // id and then the error's id, and the first of them is rightly one from before.
            for (const auto& id : before)
                EXPECT_NE(after.back(), id) << row.name;
            // The failure must remember which load ran. Rows with a new outcome all start from a
            // loading state, so loadingState() is not null here.
            if (auto* failed = state.idleState()->getIf<Idle::Failure>()) {
                EXPECT_EQ(failed->loading, *row.before.loadingState()) << row.name;
            }
            break;
        }
        }
    }
}

// Two loads that both succeed with 1 still give unequal states with different hashes, since each
// success makes its own box. A copy keeps the box and so stays equal.
TEST(RequestState, EachOutcomeIsANewBox) {
    State a = Loading::first(), b = Loading::first();
    a.handleSuccess(1);
    b.handleSuccess(1);
    EXPECT_NE(a, b);
    EXPECT_NE(a.hashValue(), b.hashValue());
    const State copy = a;
    EXPECT_EQ(copy, a);
    EXPECT_EQ(copy.hashValue(), a.hashValue());

    // A failed reload keeps the value that was on show.
    const Box shown(3);
    State reloading = Loading::reloading(shown);
    reloading.handleFailure(failureError());
    const auto* failure = reloading.idleState()->getIf<Idle::Failure>();
    // Stops the test before the null pointer would be dereferenced on the next line.
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->loading.getIf<Loading::Reloading>()->value, shown);

    // Equal states must hash alike, also those without a box, such as initial and a first load.
    for (const State& state : {State::initial(), State(Idle::success(shown)), State(Loading::first())})
        EXPECT_EQ(state.hashValue(), State(state).hashValue());
    EXPECT_NE(State::initial().hashValue(), State(Loading::first()).hashValue());
}

// Pins the exact debug text. It names the type parameters (Int for std::int64_t) and nests the
// case, so a failure during a reload shows both the old value and the error.
TEST(RequestState, IsLoadingAndDescriptions) {
    const Box five(5);
    struct Row {
        State state;
        bool loading;
        std::string description;
    };
    const std::vector<Row> rows = {
        {State::initial(), false, "RequestState<Int, Error>.idle(.initial)"},
        {Idle::success(five), false, "RequestState<Int, Error>.idle(.success(5))"},
        {Idle::failure(Loading::reloading(five), ErrorBox(failureError())), false,
         "RequestState<Int, Error>.idle(.failure(.reloading(5), error: boom))"},
        {Loading::first(), true, "RequestState<Int, Error>.loading(.first)"},
        {Loading::reloading(five), true, "RequestState<Int, Error>.loading(.reloading(5))"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.state.isLoading(), row.loading) << row.description;
        EXPECT_EQ(row.state.debugDescription(), row.description);
    }
    // With both type parameters given, the prefix changes to match them.
    EXPECT_EQ((vtr::RequestState<std::string, platform::URLError>::initial().debugDescription()),
              "RequestState<String, URLError>.idle(.initial)");
}

// State::catching runs the body and turns its outcome into an idle state: a returned value becomes
// a success, a thrown error becomes a failure. The spawned task lets this plain test function
// block for the result.
TEST(RequestState, CatchingRecordsTheBodysOutcome) {
    const State success =
        platform::Task<State>::spawn([]() -> platform::Awaitable<State> {
            co_return co_await State::catching([]() -> platform::Awaitable<std::int64_t> { co_return 9; });
        }).blockingValue();
    EXPECT_EQ(success.debugDescription(), "RequestState<Int, Error>.idle(.success(9))");

    // A cancellation thrown by the body is a failure here, not a return to the start.
    const State cancelled = platform::Task<State>::spawn([]() -> platform::Awaitable<State> {
                                co_return co_await State::catching([]() -> platform::Awaitable<std::int64_t> {
                                    throw platform::CancellationError();
                                    // Never reached, but the co_return makes the lambda a
                                    // coroutine. Without it the lambda would be a plain function
                                    // that throws when called, before there is anything to await.
                                    co_return 0;
                                });
                            }).blockingValue();
    const auto* failure = cancelled.idleState()->getIf<Idle::Failure>();
    ASSERT_NE(failure, nullptr);
    // The body ran without an earlier value, so the failure is filed under a first load.
    EXPECT_TRUE(failure->loading.is<Loading::First>());
}

// A case path tells which case a value is in, by name and index, and can extract the payload of
// that case or embed a payload to build the value.
TEST(RequestState, CasePaths) {
    const Box box(1);
    const State state = Loading::reloading(box);
    EXPECT_EQ(vtr::casePathOf(State::AllCasePaths::all, state), (vtr::PartialCasePath{"loading", 1}));
    EXPECT_EQ(vtr::casePathOf(Loading::AllCasePaths::all, *state.loadingState()),
              (vtr::PartialCasePath{"reloading", 1}));
    EXPECT_EQ(Loading::AllCasePaths::reloading.extract(*state.loadingState()), box);
    // Extracting a case the value is not in gives nullopt instead of failing.
    EXPECT_EQ(State::AllCasePaths::idle.extract(state), std::nullopt);

    const Idle failed = Idle::failure(Loading::first(), ErrorBox(failureError()));
    EXPECT_EQ(vtr::casePathOf(Idle::AllCasePaths::all, failed), (vtr::PartialCasePath{"failure", 2}));
    // Extract followed by embed gives an equal value only because the error box itself is carried
    // through; a new box around the same error would differ.
    EXPECT_EQ(Idle::AllCasePaths::failure.embed(*Idle::AllCasePaths::failure.extract(failed)), failed);
    EXPECT_EQ(State::AllCasePaths::idle.embed(Idle::AllCasePaths::initial.embed({})), State::initial());
    EXPECT_EQ(Idle::AllCasePaths::success.extract(failed), std::nullopt);
}

TEST(PagedRequestState, DefaultResponseAppendsPages) {
    using Response = vtr::DefaultPagedRequestResponse<int, std::string>;
    // Checked at compile time: the default response must meet the concept that paged states ask of
    // a response.
    static_assert(vtr::PagedRequestResponse<Response>);
    // Only the elements count for emptiness; the two strings that come with them do not.
    EXPECT_TRUE((Response{{}, "n", "p"}.isEmpty()));
    EXPECT_FALSE((Response{{1}, {}, {}}.isEmpty()));

    struct Row {
        Response receiver, other, expected;
    };
    // Appending joins the elements without removing duplicates, so {1, 2} and {2, 3} give {1, 2,
    // 2, 3}. The second field comes from the appended page even when that has none, so "n1" is
    // replaced by nothing in row two. The third field always ends up empty in these rows.
    const std::vector<Row> rows = {
        {{{1, 2}, "n1", "p1"}, {{2, 3}, "n2", "p2"}, {{1, 2, 2, 3}, "n2", std::nullopt}},
        {{{1}, "n1", {}}, {{}, {}, {}}, {{1}, std::nullopt, std::nullopt}},
        {{{}, {}, "p1"}, {{4}, "n2", {}}, {{4}, "n2", std::nullopt}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.receiver.appending(row.other), row.expected);
    EXPECT_EQ((Response{{1}, "n", {}}).hashValue(), (Response{{1}, "n", {}}).hashValue());
    // The same text in a different field must change the hash, so the position of "n" has to
    // count.
    EXPECT_NE((Response{{1}, "n", {}}).hashValue(), (Response{{1}, {}, "n"}).hashValue());
}

TEST(PagedRequestState, StatesCompareBoxesByIdentity) {
    using Response = vtr::DefaultPagedRequestResponse<int, std::string>;
    using Paged = vtr::PagedRequestState<Response>;
    const Response response{{1}, {}, {}};
    // Two boxes around equal responses: any comparison that looked inside them would wrongly find
    // them equal.
    const vtr::SharedReference<Response> box(response), otherBox(response);

    const Paged a = Paged::Idle(Paged::Idle::Success{box});
    EXPECT_EQ(a, Paged(Paged::Idle(Paged::Idle::Success{box})));
    EXPECT_NE(a, Paged(Paged::Idle(Paged::Idle::Success{otherBox})));
    EXPECT_EQ(a.hashValue(), Paged(Paged::Idle(Paged::Idle::Success{box})).hashValue());
    // Same box, different loading cases.
    EXPECT_NE(Paged(Paged::Loading(Paged::Loading::Next{box})),
              Paged(Paged::Loading(Paged::Loading::ReloadingFirst{box})));
    EXPECT_NE(Paged(Paged::Loading(Paged::Loading::Next{box})).hashValue(),
              Paged(Paged::Loading(Paged::Loading::ReloadingFirst{box})).hashValue());

    using Cached = vtr::CachedRequestState<int>;
    const vtr::SharedReference<int> cached(1);
    // A cached state pairs a request state with an optional box, and both take part in equality
    // and hashing.
    const Cached withCache{vtr::RequestState<int>::initial(), cached};
    EXPECT_EQ(withCache, (Cached{vtr::RequestState<int>::initial(), cached}));
    EXPECT_NE(withCache, (Cached{vtr::RequestState<int>::initial(), std::nullopt}));
    // A new box that also holds 1 is a different cached value.
    EXPECT_NE(withCache, (Cached{vtr::RequestState<int>::initial(), vtr::SharedReference<int>(1)}));
    EXPECT_EQ(withCache.hashValue(), (Cached{vtr::RequestState<int>::initial(), cached}).hashValue());
    EXPECT_NE(withCache.hashValue(), (Cached{vtr::RequestState<int>::initial(), std::nullopt}).hashValue());

    using CachedPaged = vtr::CachedPagedRequestState<Response>;
    EXPECT_EQ((CachedPaged{a, box}), (CachedPaged{a, box}));
    EXPECT_NE((CachedPaged{a, box}), (CachedPaged{a, otherBox}));

    using Errorless = vtr::ErrorlessLoadingState<int>;
    // Here values are compared directly, without boxes, so two separate loaded(1) are equal while
    // loading(1) and loaded(1) still differ by case.
    EXPECT_EQ(Errorless::loading(std::nullopt), Errorless::loading(std::nullopt));
    EXPECT_NE(Errorless::loading(std::nullopt), Errorless::loading(1));
    EXPECT_NE(Errorless::loading(1), Errorless::loaded(1));
    EXPECT_EQ(Errorless::loaded(1), Errorless::loaded(1));
}
