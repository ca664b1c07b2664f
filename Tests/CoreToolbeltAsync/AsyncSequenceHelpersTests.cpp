/*
 * Checks the helpers for asynchronous sequences and tasks: completion callbacks, collecting,
 * fallbacks, prepended elements and shielding a body from cancellation. A scripted sequence
 * supplies known elements and errors, and run() turns a coroutine into a blocking call. Tests of
 * cancellation use a clock moved by hand: they wait until the task is asleep before cancelling, so
 * the outcome doesn't hang on timing.
 */
#include "CoreToolbelt/AsyncSequenceHelpers.h"

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/MainQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vtr;
using platform::Awaitable;
using namespace std::chrono_literals;

namespace {

// A restartable sequence that yields `elements`, then throws `error` when one is given.
struct Scripted {
    std::vector<int> elements;
    std::string error;

    // Points into the sequence it came from, which must outlive it. Each iterator has its own
    // position, so a sequence can be read again from the start.
    struct Iterator {
        const Scripted* script;
        std::size_t position = 0;
        Awaitable<std::optional<int>> next() {
            if (position < script->elements.size()) {
                co_return script->elements[position++];
            }
            // Comes after the elements, so a reader gets all of them before the error. An empty
            // string means a normal end.
            if (!script->error.empty()) {
                throw std::runtime_error(script->error);
            }
            co_return std::nullopt;
        }
    };
    Iterator makeAsyncIterator() const { return Iterator{this}; }
};

// Runs the coroutine in a new task and blocks until it is done. An error from the body is thrown
// again here, which the EXPECT_THROW checks below rely on.
template <typename T>
T run(std::function<Awaitable<T>()> body) {
    return platform::Task<T>::spawn(std::move(body)).blockingValue();
}

} // namespace

TEST(OnComplete, CallsCompletionOnceBeforeTheReaderSeesTheEndOrError) {
    struct Case {
        Scripted base;
        std::vector<std::string> readerSees;
    };
    const std::vector<Case> cases = {
        {{{1, 2}, ""}, {"1", "2", "end(completed: success)"}},
        {{{1}, "E"}, {"1", "error E(completed: failure E)"}},
    };
    for (const auto& c : cases) {
        std::atomic<int> calls{0};
        // Shared by the callback and the reading coroutine. The callback must have filled it
        // before the reader sees the end, and that is what the recorded text proves.
        auto outcome = std::make_shared<std::string>();
        auto sequence = onComplete(c.base, [&calls, outcome](const Result<void>& result) {
            calls.fetch_add(1);
            // get() throws the stored error, if there is one, so success and failure are told
            // apart by whether it returns.
            try {
                result.get();
                *outcome = "success";
            } catch (const std::exception& e) {
                *outcome = std::string("failure ") + e.what();
            }
        });
        auto seen = run<std::vector<std::string>>(
            [sequence, &calls, outcome]() -> Awaitable<std::vector<std::string>> {
                std::vector<std::string> seen;
                auto it = sequence.makeAsyncIterator();
                try {
                    while (auto element = co_await it.next()) {
                        seen.push_back(std::to_string(*element));
                    }
                    // The count is read at the moment the end arrives. Had completion not run yet,
                    // the text would say "no" and the comparison would fail.
                    seen.push_back("end(completed: " + (calls == 1 ? *outcome : "no") + ")");
                } catch (const std::exception& e) {
                    seen.push_back(std::string("error ") + e.what() +
                                   "(completed: " + (calls == 1 ? *outcome : "no") + ")");
                }
                co_return seen;
            });
        EXPECT_EQ(seen, c.readerSees);
        EXPECT_EQ(calls, 1);
    }
}

TEST(OnComplete, AReaderGoingAwayCancelsTheBaseAndStillGetsItsOutcome) {
    // A base whose every element waits an hour on a clock that never moves.
    struct Waiting {
        platform::ManualClock* clock;
        struct Iterator {
            platform::ManualClock* clock;
            Awaitable<std::optional<int>> next() {
                co_await platform::sleep(1h, *clock);
                co_return 1;
            }
        };
        Iterator makeAsyncIterator() const { return Iterator{clock}; }
    };
    platform::ManualClock clock;
    std::promise<std::string> outcome;
    auto reported = outcome.get_future();
    {
        // Fulfils a promise, which can be set only once.
        auto sequence = onComplete(Waiting{&clock}, [&outcome](const Result<void>& result) {
            try {
                result.get();
                outcome.set_value("success");
            } catch (const platform::CancellationError&) {
                outcome.set_value("cancelled");
            } catch (...) {
                outcome.set_value("other failure");
            }
        });
        ASSERT_TRUE(clock.waitForSleepers(1)); // the base is read before anyone iterates
    }
    // The bound only keeps a broken build from hanging; nothing here waits on time.
    ASSERT_EQ(reported.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(reported.get(), "cancelled");
}

// Completion is held up on purpose while the reader runs on a main queue that this test drives by
// hand. If the end were passed on too early, polling would let the reader see it.
TEST(OnComplete, TheReaderSeesTheEndOnlyOnceCompletionHasReturned) {
    platform::MainQueue& main = platform::MainQueue::shared();
    std::promise<void> entered;
    std::promise<void> release;
    bool returned = false; // set by completion once released; read by the reader after the end
    // share() makes the captured future copyable, since a plain std::future can only be moved and
    // would make the whole lambda move-only.
    auto sequence =
        onComplete(Scripted{{}, ""}, [&, released = release.get_future().share()](const Result<void>&) {
            entered.set_value();
            released.wait();
            returned = true;
        });
    bool sawEnd = false;
    bool completedBeforeEnd = false;
    auto reader = platform::Task<void>::spawn(main, [&]() -> Awaitable<void> {
        auto it = sequence.makeAsyncIterator();
        EXPECT_EQ(co_await it.next(), std::nullopt);
        completedBeforeEnd = returned;
        sawEnd = true;
    });
    entered.get_future().wait(); // the base has ended and completion is running
    // Runs whatever work is ready until nothing is left, giving the reader every chance to see a
    // premature end.
    while (main.poll() > 0) {
    }
    EXPECT_FALSE(sawEnd) << "the reader saw the end while completion ran";
    // Has to come after the check above; from here completion can return and the end may reach the
    // reader.
    release.set_value();
    ASSERT_TRUE(main.runUntil([&] { return sawEnd; }));
    EXPECT_TRUE(completedBeforeEnd);
}

TEST(Collect, GathersInOrderOrThrows) {
    EXPECT_EQ(run<std::vector<int>>([] { return collect(Scripted{{}, ""}); }), std::vector<int>{});
    EXPECT_EQ(run<std::vector<int>>([] {
                  return collect(Scripted{{1, 2, 3}, ""});
              }),
              (std::vector<int>{1, 2, 3}));
    // An error discards what was already gathered: the caller gets the exception, not {1, 2}.
    EXPECT_THROW(run<std::vector<int>>([] { return collect(Scripted{{1, 2}, "E"}); }), std::runtime_error);
}

TEST(Coalesce, AwaitsTheFallbackOnlyWhenTheValueIsMissing) {
    std::atomic<int> fallbackCalls{0};
    auto fallback = [&]() -> Awaitable<int> {
        fallbackCalls.fetch_add(1);
        co_return 9;
    };
    auto failing = []() -> Awaitable<int> {
        throw std::runtime_error("fallback failed");
        // Never reached; it makes the lambda a coroutine, so the error appears when the fallback
        // is awaited and not when it is called.
        co_return 0;
    };
    EXPECT_EQ(run<int>([&] { return coalesce(std::optional<int>(5), fallback); }), 5);
    EXPECT_EQ(fallbackCalls, 0);
    EXPECT_EQ(run<int>([&] { return coalesce(std::optional<int>(), fallback); }), 9);
    EXPECT_EQ(fallbackCalls, 1);
    // The failing fallback does no harm while a value is there, because it isn't awaited.
    EXPECT_EQ(run<int>([&] { return coalesce(std::optional<int>(5), failing); }), 5);
    EXPECT_THROW(run<int>([&] { return coalesce(std::optional<int>(), failing); }), std::runtime_error);

    // A fallback that may itself be empty makes the whole result optional.
    auto optionalFallback = []() -> Awaitable<std::optional<int>> { co_return std::nullopt; };
    EXPECT_EQ(run<std::optional<int>>([&] { return coalesce(std::optional<int>(), optionalFallback); }),
              std::nullopt);
}

TEST(AsyncPrependSequence, YieldsPrependedElementsThenTheBase) {
    struct Case {
        std::vector<int> prepended;
        std::vector<int> expected;
    };
    for (const auto& c : std::vector<Case>{{{1, 2}, {1, 2, 3, 4}}, {{}, {3, 4}}}) {
        std::atomic<int> closureCalls{0};
        // The closure supplies the elements to prepend. It must not run when the sequence is
        // built, only once during the reading.
        AsyncPrependSequence<Scripted> sequence(Scripted{{3, 4}, ""}, [&] {
            closureCalls.fetch_add(1);
            return c.prepended;
        });
        EXPECT_EQ(closureCalls, 0);
        EXPECT_EQ(run<std::vector<int>>([&] { return collect(sequence); }), c.expected);
        EXPECT_EQ(closureCalls, 1);
    }
}

TEST(AsyncPrependSequence, EndsQuietlyInACancelledTaskWithoutCallingTheClosure) {
    platform::ManualClock clock;
    std::atomic<int> closureCalls{0};
    AsyncPrependSequence<Scripted> sequence(Scripted{{3}, ""}, [&] {
        closureCalls.fetch_add(1);
        return std::vector<int>{1};
    });
    auto task = platform::spawn([&]() -> Awaitable<std::optional<int>> {
        // Swallows the error thrown by the cancelled sleep, so the task carries on to read the
        // sequence while it is still marked as cancelled.
        try {
            co_await platform::sleep(1s, clock);
        } catch (const platform::CancellationError&) {
        }
        auto it = sequence.makeAsyncIterator();
        co_return co_await it.next();
    });
    ASSERT_TRUE(clock.waitForSleepers(1));
    task.cancel();
    // Neither the prepended 1 nor the base's 3 comes out, and no error is thrown; the sequence
    // just ends.
    EXPECT_EQ(task.blockingValue(), std::nullopt);
    EXPECT_EQ(closureCalls, 0);
}

TEST(AsyncAutoreleasepool, CallerCancellationDoesNotCancelTheBody) {
    platform::ManualClock clock;
    auto caller = platform::spawn([&]() -> Awaitable<std::string> {
        co_return co_await asyncAutoreleasepool([&]() -> Awaitable<std::string> {
            // If the caller's cancellation reached the body, this sleep would throw and "ran"
            // would never be returned.
            co_await platform::sleep(1s, clock);
            co_return (co_await platform::isCancelled()) ? "cancelled" : "ran";
        });
    });
    // The order matters: the body must be asleep before the cancel, and the clock moves only
    // afterwards, so the body wakes up with its caller already cancelled.
    ASSERT_TRUE(clock.waitForSleepers(1));
    caller.cancel();
    clock.advance(1s);
    EXPECT_EQ(caller.blockingValue(), "ran");
}
