#include "CoreToolbelt/AsyncSequenceHelpers.h"

#include "Platform/Concurrency/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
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

    struct Iterator {
        const Scripted* script;
        std::size_t position = 0;
        Awaitable<std::optional<int>> next() {
            if (position < script->elements.size()) {
                co_return script->elements[position++];
            }
            if (!script->error.empty()) {
                throw std::runtime_error(script->error);
            }
            co_return std::nullopt;
        }
    };
    Iterator makeAsyncIterator() const { return Iterator{this}; }
};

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
        auto outcome = std::make_shared<std::string>();
        auto sequence = onComplete(c.base, [&calls, outcome](const Result<void>& result) {
            calls.fetch_add(1);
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

TEST(Collect, GathersInOrderOrThrows) {
    EXPECT_EQ(run<std::vector<int>>([] { return collect(Scripted{{}, ""}); }), std::vector<int>{});
    EXPECT_EQ(run<std::vector<int>>([] {
                  return collect(Scripted{{1, 2, 3}, ""});
              }),
              (std::vector<int>{1, 2, 3}));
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
        co_return 0;
    };
    EXPECT_EQ(run<int>([&] { return coalesce(std::optional<int>(5), fallback); }), 5);
    EXPECT_EQ(fallbackCalls, 0);
    EXPECT_EQ(run<int>([&] { return coalesce(std::optional<int>(), fallback); }), 9);
    EXPECT_EQ(fallbackCalls, 1);
    EXPECT_EQ(run<int>([&] { return coalesce(std::optional<int>(5), failing); }), 5);
    EXPECT_THROW(run<int>([&] { return coalesce(std::optional<int>(), failing); }), std::runtime_error);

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
        try {
            co_await platform::sleep(1s, clock);
        } catch (const platform::CancellationError&) {
        }
        auto it = sequence.makeAsyncIterator();
        co_return co_await it.next();
    });
    ASSERT_TRUE(clock.waitForSleepers(1));
    task.cancel();
    EXPECT_EQ(task.blockingValue(), std::nullopt);
    EXPECT_EQ(closureCalls, 0);
}

TEST(AsyncAutoreleasepool, CallerCancellationDoesNotCancelTheBody) {
    platform::ManualClock clock;
    auto caller = platform::spawn([&]() -> Awaitable<std::string> {
        co_return co_await asyncAutoreleasepool([&]() -> Awaitable<std::string> {
            co_await platform::sleep(1s, clock);
            co_return (co_await platform::isCancelled()) ? "cancelled" : "ran";
        });
    });
    ASSERT_TRUE(clock.waitForSleepers(1));
    caller.cancel();
    clock.advance(1s);
    EXPECT_EQ(caller.blockingValue(), "ran");
}
