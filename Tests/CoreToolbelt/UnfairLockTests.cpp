/*
 * Checks a lock that guards a value, and an action queue kept inside such a lock. Actions handed
 * over before the queue is configured wait; configure stores the value and replays them on its own
 * thread, and later actions run at once on the caller's thread. The tests record each call with
 * its value and thread to check order, nesting, failures, dropping and races, and end with the
 * lock's own operations.
 */
#include "CoreToolbelt/UnfairLock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using vtr::ActionQueue;
using vtr::OSAllocatedUnfairLock;

namespace {

struct Call {
    int action;
    std::string value;
    std::thread::id thread;
};

/// A queue over strings that records every action call.
struct RecordingQueue {
    OSAllocatedUnfairLock<ActionQueue<std::string>> lock{ActionQueue<std::string>()};
    // Not guarded by a lock, so tests using it must not let two threads run actions at the same
    // time.
    std::vector<Call> calls;

    // Builds an action that notes its number, the value it got and the thread it ran on. It
    // captures this, so the queue object must stay in place while actions can still run.
    auto recorder(int action) {
        return [this, action](const std::string& value) {
            calls.push_back({action, value, std::this_thread::get_id()});
        };
    }
};

} // namespace

TEST(ActionQueue, ConfigureReplaysQueuedActionsInOrderOnTheConfiguringThread) {
    RecordingQueue q;
    q.lock.enqueueOrExecute(q.recorder(1));
    q.lock.enqueueOrExecute(q.recorder(2));
    q.lock.enqueueOrExecute(q.recorder(3));
    EXPECT_TRUE(q.calls.empty());
    EXPECT_FALSE(q.lock.value().isConfigured());

    std::string result;
    std::thread configurer([&] { result = q.lock.configure("v"); });
    // Taken before join(), because a joined thread no longer reports its id.
    auto configuringThread = configurer.get_id();
    configurer.join();

    EXPECT_EQ(result, "v");
    ASSERT_EQ(q.calls.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(q.calls[i].action, i + 1);
        EXPECT_EQ(q.calls[i].value, "v");
        EXPECT_EQ(q.calls[i].thread, configuringThread);
    }
    EXPECT_EQ(q.lock.value().configured(), "v");
}

TEST(ActionQueue, AfterConfigureActionsRunAtOnceOnTheCallersThread) {
    RecordingQueue q;
    EXPECT_EQ(q.lock.configure("v"), "v"); // empty queue: nothing runs
    EXPECT_TRUE(q.calls.empty());
    q.lock.enqueueOrExecute(q.recorder(1));
    ASSERT_EQ(q.calls.size(), 1u);
    EXPECT_EQ(q.calls[0].value, "v");
    EXPECT_EQ(q.calls[0].thread, std::this_thread::get_id());
}

TEST(ActionQueue, SecondConfigureKeepsTheFirstValueAndRunsNothing) {
    RecordingQueue q;
    q.lock.enqueueOrExecute(q.recorder(1));
    q.lock.configure("first");
    // configure returns the value it was passed even when that value is not kept. The stored one
    // is still "first", as the action queued below shows.
    EXPECT_EQ(q.lock.configure("second"), "second");
    EXPECT_EQ(q.calls.size(), 1u);
    q.lock.enqueueOrExecute(q.recorder(2));
    ASSERT_EQ(q.calls.size(), 2u);
    EXPECT_EQ(q.calls[1].value, "first");
    EXPECT_EQ(q.lock.value().configured(), "first");
}

// During the replay the value is already available, so an action enqueued from inside another runs
// at once instead of joining the end of the queue. That gives 1, 10, 2 and not 1, 2, 10.
TEST(ActionQueue, ActionEnqueuedDuringReplayRunsNestedBeforeTheNextQueuedOne) {
    RecordingQueue q;
    q.lock.enqueueOrExecute([&](const std::string& value) {
        q.calls.push_back({1, value, {}});
        q.lock.enqueueOrExecute(q.recorder(10)); // same lock, inside the replay: no deadlock
    });
    q.lock.enqueueOrExecute(q.recorder(2));
    q.lock.configure("v");
    std::vector<int> order;
    for (auto& c : q.calls)
        order.push_back(c.action);
    EXPECT_EQ(order, (std::vector<int>{1, 10, 2}));
}

TEST(ActionQueue, AnActionThatThrowsDuringTheReplayStopsNoOtherAction) {
    RecordingQueue q;
    q.lock.enqueueOrExecute(q.recorder(1));
    q.lock.enqueueOrExecute([](const std::string&) { throw std::runtime_error("first"); });
    q.lock.enqueueOrExecute([](const std::string&) { throw std::runtime_error("second"); });
    q.lock.enqueueOrExecute(q.recorder(2));
    // Every waiting action runs; the first failure reaches the configuring caller afterwards.
    EXPECT_THROW(
        {
            try {
                // The inner catch checks which error arrived, then throws it again so that
                // EXPECT_THROW sees it. If configure threw nothing, EXPECT_THROW would fail.
                q.lock.configure("v");
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "first");
                throw;
            }
        },
        std::runtime_error);
    ASSERT_EQ(q.calls.size(), 2u);
    EXPECT_EQ(q.calls[1].action, 2);
    // A failing action does not undo the configuration.
    EXPECT_EQ(q.lock.value().configured(), "v");
}

TEST(ActionQueue, ConfiguringCaseBehavesAsPending) {
    RecordingQueue q;
    // Puts the queue into its in-between case directly, without a configure call. Actions must
    // still wait, and a later configure must still replay them.
    q.lock.updateValue(ActionQueue<std::string>::configuring());
    EXPECT_FALSE(q.lock.value().isConfigured());
    EXPECT_FALSE(q.lock.value().configured());
    q.lock.enqueueOrExecute(q.recorder(1));
    EXPECT_TRUE(q.calls.empty());
    q.lock.configure("v");
    ASSERT_EQ(q.calls.size(), 1u);
    EXPECT_TRUE(q.lock.value().isConfigured());
}

// A bounded queue drops the oldest waiting droppable action and counts it; kept actions always
// wait, and the replay keeps the order in which the two kinds arrived.
TEST(ActionQueue, BoundedQueueDropsTheOldestDroppableActionAndKeepsArrivalOrder) {
    // Declared before the queue, which is given its address, so the counter is destroyed after the
    // queue.
    std::atomic<std::uint64_t> drops{0};
    RecordingQueue q;
    // The limit of 2 counts droppable actions only. Actions 1, 3 and 5 are droppable, so adding 5
    // pushes out 1; the kept 2 and 4 don't count, and four actions are left waiting.
    q.lock.updateValue(ActionQueue<std::string>::bounded(2, &drops));
    const auto kept = vtr::ActionRetention::kept;
    q.lock.enqueueOrExecute(q.recorder(1));
    q.lock.enqueueOrExecute(q.recorder(2), kept);
    q.lock.enqueueOrExecute(q.recorder(3));
    q.lock.enqueueOrExecute(q.recorder(4), kept);
    q.lock.enqueueOrExecute(q.recorder(5)); // a third droppable one: the first goes
    EXPECT_EQ(drops, 1u);
    q.lock.configure("v");
    std::vector<int> order;
    for (const auto& call : q.calls)
        order.push_back(call.action);
    EXPECT_EQ(order, (std::vector<int>{2, 3, 4, 5}));
}

// Many threads enqueue while one configures: every action runs exactly once; those queued before
// the switch run on the configuring thread in the order each producer queued them.
TEST(ActionQueue, StressEveryActionRunsOnceInEnqueueOrder) {
    constexpr int producers = 8;
    constexpr int perProducer = 2000;
    OSAllocatedUnfairLock<ActionQueue<int>> lock{ActionQueue<int>()};
    struct Run {
        int producer, sequence;
        std::thread::id thread;
    };
    // Needs its own lock: after the switch the producers run their actions on eight threads at
    // once.
    platform::Locked<std::vector<Run>> runs;
    std::thread::id configurerId;
    std::atomic<int> started{0};

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            for (int s = 0; s < perProducer; ++s) {
                // Reaching 100 means that this producer's actions 0 to 99 are already handed over.
                // The configurer starts only when all eight have got this far, so at least 800
                // actions are waiting for it.
                if (s == 100)
                    started.fetch_add(1); // some actions are sure to wait for the configure
                lock.enqueueOrExecute([&, p, s](const int& value) {
                    EXPECT_EQ(value, 42);
                    runs.withLock([&](auto& r) { r.push_back({p, s, std::this_thread::get_id()}); });
                });
            }
        });
    while (started.load() < producers)
        std::this_thread::yield();
    std::thread configurer([&] {
        lock.configure(42);
        lock.configure(7); // a second configure keeps 42 and runs nothing
    });
    // Written and later read by the test's own thread; the actions note their thread id without
    // looking at this one.
    configurerId = configurer.get_id();
    for (auto& t : threads)
        t.join();
    configurer.join();

    auto all = runs.load();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(producers * perProducer));
    std::vector<std::vector<int>> seen(producers);
    // Starts at -1 so that a replayed sequence number of 0 already counts as an increase.
    std::vector<int> lastReplayed(producers, -1);
    for (const auto& r : all) {
        seen[r.producer].push_back(r.sequence);
        if (r.thread == configurerId) {
            // The replay keeps each producer's order.
            EXPECT_GT(r.sequence, lastReplayed[r.producer]);
            lastReplayed[r.producer] = r.sequence;
        }
    }
    for (int p = 0; p < producers; ++p) {
        // Replayed and direct actions of one producer can be recorded interleaved, so the numbers
        // are sorted before checking that each from 0 to 1999 is there.
        std::sort(seen[p].begin(), seen[p].end());
        for (int s = 0; s < perProducer; ++s) {
            ASSERT_EQ(seen[p][s], s) << "producer " << p; // each once
        }
        // Actions 0 to 99 were queued before the configurer existed, so the replay must have got
        // at least that far.
        EXPECT_GE(lastReplayed[p], 99);
        // Everything queued before the switch was replayed: the replayed ones are a prefix.
        for (const auto& r : all) {
            if (r.producer == p && r.thread != configurerId) {
                EXPECT_GT(r.sequence, lastReplayed[p]);
            }
        }
    }
    EXPECT_EQ(lock.value().configured(), 42);
}

TEST(UnfairLock, UpdateValueReturnsThePreviousState) {
    OSAllocatedUnfairLock<std::string> lock{"old"};
    EXPECT_EQ(lock.updateValue("new"), "old");
    EXPECT_EQ(lock.value(), "new");
    auto copy = lock; // copies share the state
    copy.updateValue("shared");
    EXPECT_EQ(lock.value(), "shared");
}

// The first call finds false, runs the body, leaves the value true and returns true. Later calls
// skip the body and return false.
TEST(UnfairLock, PerformIfFalseRunsTheBodyOnce) {
    OSAllocatedUnfairLock<bool> lock{false};
    int runs = 0;
    EXPECT_TRUE(lock.performIfFalse([&] { ++runs; }));
    EXPECT_TRUE(lock.value());
    EXPECT_FALSE(lock.performIfFalse([&] { ++runs; }));
    EXPECT_EQ(runs, 1);

    // Eight threads race for one flag. Checking and claiming it must be one step, or two threads
    // could both find false and run the body.
    OSAllocatedUnfairLock<bool> raced{false};
    std::atomic<int> bodies{0}, winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { winners += raced.performIfFalse([&] { ++bodies; }) ? 1 : 0; });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(bodies.load(), 1);
    EXPECT_EQ(winners.load(), 1);
}
