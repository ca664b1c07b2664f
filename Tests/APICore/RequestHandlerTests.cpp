/*
 * Drives a RequestHandler<int> through replaced, cancelled, failing, skipped and abandoned runs,
 * and compares the states it sends and the records it logs with exact lists. Harness owns a
 * handler and collects its states, while Gate holds back a result until the test lets it go. Runs
 * are started on the main queue through onMain, and the test thread then drives that queue until a
 * condition holds. The log recorder is shared by the whole program, so its content must be checked
 * before another Harness is built.
 */
#include "APICore/RequestHandler.h"
#include "VTRLogging/Testing/RecordingLogger.h"

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/URLError.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Handler = vtr::RequestHandler<int>;
using RunMode = Handler::RunMode;
using platform::Awaitable;

platform::MainQueue& mainQueue() {
    return platform::MainQueue::shared();
}

// Runs `work` on the main queue and drives the queue until it has run.
void onMain(std::function<void()> work) {
    // The flag is set after the work, so once this returns, a run the work started is already the
    // handler's current task.
    bool done = false;
    mainQueue().dispatch([&] {
        work();
        done = true;
    });
    ASSERT_TRUE(mainQueue().runUntil([&] { return done; }));
}

// Keeps only what follows the first '>', so expectations begin at the case, as in
// ".idle(.success(2))". Without a '>' the search gives npos, and npos + 1 wraps to 0, which keeps
// the whole text.
std::string describe(const Handler::State& state) {
    const std::string text = state.debugDescription();
    return text.substr(text.find('>') + 1);
}

// A result that arrives when the test releases it, whatever happens meanwhile to the run that
// awaits it (awaiting a task's value ignores the awaiting task's cancellation).
struct Gate {
    // The task captures this gate's address and sleeps on its manual clock, so the outcome is not
    // computed before release() moves the clock. The gate must therefore stay where it was built.
    explicit Gate(std::function<int()> outcome) {
        task = platform::Task<int>::spawn([this, outcome]() -> Awaitable<int> {
            co_await platform::sleep(1s, clock);
            co_return outcome();
        });
    }
    // Ends the task before the clock it sleeps on is destroyed, even when a failed assertion
    // leaves the test early.
    ~Gate() { release(); }
    // May be called again, as the destructor does: a finished task skips the clock and only has
    // its result read.
    void release() {
        if (!task.isFinished()) {
            // The task may not have reached its sleep yet, and advancing the clock before then
            // would leave it sleeping.
            clock.waitForSleepers(1);
            clock.advance(1s);
        }
        // Waits for the task to end. An outcome that throws is rethrown here as well as in the run
        // awaiting it, and only that run's handling is under test.
        try {
            task.blockingValue();
        } catch (const std::runtime_error&) {
        }
    }
    platform::ManualClock clock;
    platform::Task<int> task;
};

// One handler with everything it sent, subscribed before its first run. The subscription is
// declared last and so destroyed first, while the members its callbacks write to still exist.
struct Harness {
    Harness() {
        // Empties the program-wide recorder, including what an earlier Harness in the same test
        // caused.
        vtr::testhooks::programRecorder()->clear();
        subscription = handler->publisher().state.sink(
            [this](const platform::combine::Completion<platform::combine::Never>&) { finished = true; },
            [this](const Handler::State& state) { sent.push_back(describe(state)); });
    }
    // Drives the main queue until the handler's current run has ended.
    void settle() {
        // The handle is taken once, so this waits for the run that is current now, even if another
        // replaces it meanwhile.
        auto task = handler->task();
        ASSERT_TRUE(mainQueue().runUntil([&] { return task.isFinished(); }));
    }
    std::vector<std::string> apiTexts() const {
        std::vector<std::string> texts;
        for (const auto& entry : vtr::testhooks::programRecorder()->entriesOn("api"))
            texts.push_back(entry.text);
        return texts;
    }

    std::shared_ptr<Handler> handler = Handler::make();
    std::vector<std::string> sent;
    bool finished = false;
    platform::combine::AnyCancellable subscription;
};

// The first run is held open while a second replaces it and finishes with 2. Only then does the
// first one's result arrive, so anything it wrote to the state would show after the 2.
TEST(RequestHandlerTest, AReplacedRunNeverReachesTheStateAndOnlyItsRealErrorIsLogged) {
    enum class Outcome { value, cancellationError, failure };
    struct Case {
        const char* name;
        Outcome outcome;
        std::vector<std::string> records;
    };
    // A late value and a cancellation leave no record; only a genuine error does, with a text that
    // differs from the one for a failing current run.
    const Case cases[] = {
        {"late value", Outcome::value, {}},
        {"cancellation", Outcome::cancellationError, {}},
        {"failure",
         Outcome::failure,
         {"RequestHandler task was replaced before completion, but resulted in an error"}},
    };
    for (const auto& c : cases) {
        Harness harness;
        // This clock is never advanced, so the sleep on it can end only through cancellation.
        platform::ManualClock cancellable;
        Gate gate([&c]() -> int {
            if (c.outcome == Outcome::failure)
                throw std::runtime_error("boom");
            return 1;
        });
        bool firstStarted = false;
        onMain([&] {
            harness.handler->run(RunMode::replace, [&]() -> Awaitable<int> {
                firstStarted = true;
                if (c.outcome == Outcome::cancellationError) {
                    co_await platform::sleep(1s, cancellable);
                    co_return 1;
                }
                co_return co_await gate.task.value();
            });
        });
        // The first run must be inside its perform before it is replaced, or there would be no
        // late result to drop.
        ASSERT_TRUE(mainQueue().runUntil([&] { return firstStarted; })) << c.name;
        // Taken before the second run starts, since task() then returns the newer run.
        const auto first = harness.handler->task();
        onMain([&] { harness.handler->run(RunMode::replace, []() -> Awaitable<int> { co_return 2; }); });
        EXPECT_TRUE(first.isCancelled()) << c.name;
        // The second run settles before the gate opens; that order is what makes the first result
        // late.
        harness.settle();
        gate.release();
        ASSERT_TRUE(mainQueue().runUntil([&] { return first.isFinished(); })) << c.name;

        // The list holds one loading state for two runs: the replacement starts while the state is
        // already ".loading(.first)".
        EXPECT_EQ(harness.sent, (std::vector<std::string>{".loading(.first)", ".idle(.success(2))"}))
            << c.name;
        EXPECT_EQ(describe(harness.handler->state()), ".idle(.success(2))") << c.name;
        EXPECT_EQ(harness.apiTexts(), c.records) << c.name;
        // Has an entry to look at only in the failure case, as the list compared above is empty
        // for the others.
        for (const auto& entry : vtr::testhooks::programRecorder()->entriesOn("api")) {
            EXPECT_EQ(entry.error, "boom");
            EXPECT_EQ(entry.sourceLocation.function, "run(runMode:perform:)");
        }
    }
}

TEST(RequestHandlerTest, ACancelledCurrentRunRestoresTheStateAndAFailureIsRecorded) {
    Harness harness;
    onMain([&] { harness.handler->run(RunMode::replace, []() -> Awaitable<int> { co_return 1; }); });
    harness.settle();
    // A reload whose URL load is cancelled goes back to the value on show, without a record.
    onMain([&] {
        harness.handler->run(RunMode::replace, []() -> Awaitable<int> {
            // The task itself is not cancelled here; the error alone has to be recognised as a
            // cancellation. The unreachable co_return makes the lambda a coroutine, so the throw
            // happens when it is awaited and not when it is called.
            throw platform::URLError(platform::URLError::cancelled);
            co_return 0;
        });
    });
    harness.settle();
    EXPECT_TRUE(harness.apiTexts().empty());
    // A reload that fails keeps the loading case it failed in.
    onMain([&] {
        harness.handler->run(RunMode::replace, []() -> Awaitable<int> {
            throw std::runtime_error("boom");
            co_return 0;
        });
    });
    harness.settle();
    // Three runs give two states each: the first load ends in 1, the cancelled reload returns to
    // 1, and the failed reload keeps ".reloading(1)" inside its failure.
    EXPECT_EQ(harness.sent,
              (std::vector<std::string>{".loading(.first)", ".idle(.success(1))", ".loading(.reloading(1))",
                                        ".idle(.success(1))", ".loading(.reloading(1))",
                                        ".idle(.failure(.reloading(1), error: boom))"}));
    EXPECT_EQ(harness.apiTexts(), std::vector<std::string>{"RequestHandler task resulted in an error"});

    // A first load cancelled through its task goes back to the initial state.
    Harness fresh;
    platform::ManualClock clock;
    onMain([&] {
        fresh.handler->run(RunMode::replace, [&]() -> Awaitable<int> {
            co_await platform::sleep(1s, clock);
            co_return 1;
        });
    });
    // Waits until perform is asleep on the clock, so the cancellation meets a run in progress.
    ASSERT_TRUE(mainQueue().runUntil([&] { return clock.sleeperCount() == 1; }));
    fresh.handler->task().cancel();
    fresh.settle();
    EXPECT_EQ(fresh.sent, (std::vector<std::string>{".loading(.first)", ".idle(.initial)"}));
    EXPECT_TRUE(fresh.apiTexts().empty());

    // A cancelled first load whose perform still returns a value: the value is dropped.
    Harness ignoring;
    // Awaiting the gate does not react to cancellation, unlike the sleep above, so this perform
    // still returns 1 after the cancel.
    Gate gate([] { return 1; });
    bool started = false;
    onMain([&] {
        ignoring.handler->run(RunMode::replace, [&]() -> Awaitable<int> {
            started = true;
            co_return co_await gate.task.value();
        });
    });
    ASSERT_TRUE(mainQueue().runUntil([&] { return started; }));
    // Cancelled before the gate opens, so the value arrives at a run that is already cancelled.
    ignoring.handler->task().cancel();
    gate.release();
    ignoring.settle();
    EXPECT_EQ(ignoring.sent, (std::vector<std::string>{".loading(.first)", ".idle(.initial)"}));
    EXPECT_TRUE(ignoring.apiTexts().empty());
}

TEST(RequestHandlerTest, RunIfIdleSkipsWhileLoadingAndWaitUntilIdleAwaitsTheRun) {
    Harness harness;
    bool idleAtOnce = false;
    onMain([&] {
        // No run has been started, so the wait has nothing that could wake it later and must
        // return by itself.
        platform::Task<void>::spawn(mainQueue(), [&]() -> Awaitable<void> {
            co_await harness.handler->waitUntilIdle();
            idleAtOnce = true;
        });
    });
    ASSERT_TRUE(mainQueue().runUntil([&] { return idleAtOnce; }));

    Gate gate([] { return 1; });
    int started = 0;
    // Counts its starts, which shows whether a second runIfIdle really left perform uncalled.
    auto perform = [&]() -> Awaitable<int> {
        ++started;
        co_return co_await gate.task.value();
    };
    onMain([&] { harness.handler->run(RunMode::runIfIdle, perform); });
    const auto first = harness.handler->task();
    bool idle = false;
    onMain([&] {
        // Asked for while the first run is held by the gate: the task must stay the same one,
        // uncancelled.
        harness.handler->run(RunMode::runIfIdle, perform);
        platform::Task<void>::spawn(mainQueue(), [&]() -> Awaitable<void> {
            co_await harness.handler->waitUntilIdle();
            idle = true;
        });
    });
    EXPECT_EQ(harness.handler->task(), first);
    EXPECT_FALSE(first.isCancelled());
    // Gives the waiting task a turn in which it could wrongly resume while the gate is still
    // closed.
    mainQueue().poll();
    EXPECT_FALSE(idle);
    gate.release();
    ASSERT_TRUE(mainQueue().runUntil([&] { return idle; }));
    EXPECT_EQ(started, 1);
    EXPECT_EQ(describe(harness.handler->state()), ".idle(.success(1))");

    // A finished run makes the handler idle again, so this one starts. The gate's task is already
    // finished, so it needs no release.
    onMain([&] { harness.handler->run(RunMode::runIfIdle, perform); });
    EXPECT_NE(harness.handler->task(), first);
    harness.settle();
    EXPECT_EQ(started, 2);

    // A run that replaces the awaited one is awaited in turn.
    Gate replaced([] { return 3; });
    Gate replacing([] { return 4; });
    bool idleAfterReplacing = false;
    onMain([&] {
        harness.handler->run(RunMode::replace,
                             [&]() -> Awaitable<int> { co_return co_await replaced.task.value(); });
        platform::Task<void>::spawn(mainQueue(), [&]() -> Awaitable<void> {
            co_await harness.handler->waitUntilIdle();
            idleAfterReplacing = true;
        });
    });
    // Keeps hold of the run that waitUntilIdle began with, as task() moves on to the replacing
    // run.
    const auto awaited = harness.handler->task();
    onMain([&] {
        harness.handler->run(RunMode::replace,
                             [&]() -> Awaitable<int> { co_return co_await replacing.task.value(); });
    });
    // The older run ends first while the newer is still held. A waiter that followed only the run
    // it began with would resume here, and the polls give it the turns to do so.
    replaced.release();
    ASSERT_TRUE(mainQueue().runUntil([&] { return awaited.isFinished(); }));
    mainQueue().poll();
    mainQueue().poll();
    EXPECT_FALSE(idleAfterReplacing);
    replacing.release();
    ASSERT_TRUE(mainQueue().runUntil([&] { return idleAfterReplacing; }));
    EXPECT_EQ(describe(harness.handler->state()), ".idle(.success(4))");
}

TEST(RequestHandlerTest, WholeAssignmentSendsOnlyChangesAndAGoneHandlerDropsItsRun) {
    Harness harness;
    auto late = std::make_shared<Harness>();
    onMain([&] {
        // The handler already is in its initial state, so this assignment sends nothing and only
        // the loading state is heard.
        harness.handler->setState(Handler::State::initial());
        harness.handler->setState(Handler::State::loading(Handler::State::Loading::first()));
    });
    EXPECT_EQ(harness.sent, std::vector<std::string>{".loading(.first)"});

    // A subscriber hears only what is sent after it subscribed.
    onMain([&] { late->handler->run(RunMode::replace, []() -> Awaitable<int> { co_return 1; }); });
    late->settle();
    std::vector<std::string> heard;
    // Subscribed after the value 1 has settled; an empty list shows that the current state is not
    // replayed to a new subscriber.
    auto subscription =
        late->handler->publisher().state.sink([&](const Handler::State& s) { heard.push_back(describe(s)); });
    EXPECT_TRUE(heard.empty());

    // The handler goes away during a run: its subscribers finish and the run's value is dropped.
    Gate gate([] { return 2; });
    onMain([&] {
        late->handler->run(RunMode::replace,
                           [&]() -> Awaitable<int> { co_return co_await gate.task.value(); });
    });
    // Taken while the handler exists, since the run can be reached only through this handle
    // afterwards.
    const auto run = late->handler->task();
    vtr::testhooks::programRecorder()->clear();
    // Gives up the harness's reference while the run is in progress. The subscribers finish at
    // once, so the running task does not keep the handler alive.
    late->handler.reset();
    EXPECT_TRUE(late->finished);
    EXPECT_FALSE(run.isCancelled());
    gate.release();
    ASSERT_TRUE(mainQueue().runUntil([&] { return run.isFinished(); }));
    // The reload was heard when it started, but no state follows for its value 2.
    EXPECT_EQ(heard, std::vector<std::string>{".loading(.reloading(1))"});
    EXPECT_TRUE(late->apiTexts().empty());
}

} // namespace
