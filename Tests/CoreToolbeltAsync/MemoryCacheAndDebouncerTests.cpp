/*
 * Exercises a keyed cache and a debouncer. The cache tests are plain synchronous calls. The
 * debouncer tests use a manual clock and drive the main queue from the test thread, so time moves
 * only through advance and queued work runs only through settle or runUntil. The usual order is
 * trigger, settle so that the pending sleep is registered, then advance.
 */
#include "CoreToolbelt/Debouncer.h"
#include "CoreToolbelt/MemoryCache.h"

#include <gtest/gtest.h>

#include <string>

using namespace vtr;
using platform::Awaitable;
using namespace std::chrono_literals;

TEST(MemoryCache, StoresFindsByEqualKeyAndRemoves) {
    for (bool discardable : {false, true}) {
        MemoryCache<std::string, int> cache(discardable);
        EXPECT_EQ(cache.usesDiscardableContent(), discardable);
        // updateValue takes the value first and the key second, the reverse of set. The key is
        // joined at run time, so the lookup has to match by content.
        cache.updateValue(1, std::string("a") + "b");
        EXPECT_EQ(cache.value("ab"), 1);
        cache.set("ab", 2);
        EXPECT_EQ(cache.value("ab"), 2);
        cache.set("ab", std::nullopt);
        EXPECT_EQ(cache.value("ab"), std::nullopt);
        cache.removeValue("missing");
    }
}

TEST(MemoryCache, CountLimitEvictsOnceExceeded) {
    MemoryCache<int, int> cache;
    cache.setCountLimit(20);
    for (int i = 0; i < 25; ++i) {
        cache.updateValue(i, i);
    }
    EXPECT_EQ(cache.count(), 20u);
    EXPECT_EQ(cache.value(24), 24);
    // A limit of 0 means no limit: the 20 entries kept so far plus 50 new ones make 70.
    cache.setCountLimit(0);
    for (int i = 100; i < 150; ++i) {
        cache.updateValue(i, i);
    }
    EXPECT_EQ(cache.count(), 70u);
}

class DebouncerTest : public ::testing::Test {
protected:
    platform::MainQueue& main = platform::MainQueue::shared();
    platform::ManualClock clock;
    int runs = 0; // touched on the main queue (driven by this thread)

    Debouncer::Action countingAction() {
        return [this]() -> Awaitable<void> {
            EXPECT_TRUE(main.isCurrent());
            ++runs;
            co_return;
        };
    }
    // Runs the main queue until no work is left; everything here runs on it or on this thread.
    void settle() {
        // Work that runs may queue more work, so polling goes on until a pass runs nothing.
        while (main.poll() > 0) {
        }
    }
};

TEST_F(DebouncerTest, RunsOnceAfterTheLastTrigger) {
    Debouncer debouncer(1s, countingAction(), clock);
    debouncer.trigger();
    settle();
    clock.advance(600ms);
    debouncer.trigger();
    settle();
    clock.advance(600ms); // 1.2 s after the first trigger, 0.6 s after the last
    debouncer.trigger();
    settle();
    // The last trigger came at 1.2 s, so the call is due at 2.2 s. This step stops at 2.199 s, and
    // the 1 ms below reaches the deadline.
    clock.advance(999ms);
    settle();
    EXPECT_EQ(runs, 0);
    clock.advance(1ms);
    ASSERT_TRUE(main.runUntil([&] { return runs == 1; }));
    // Goes far past the deadlines of the replaced triggers to show that none of them runs late.
    clock.advance(10s);
    settle();
    EXPECT_EQ(runs, 1);
}

TEST_F(DebouncerTest, CancelledAfterTheSleepBeforeTheMainQueueResumesItDoesNotRun) {
    Debouncer debouncer(1s, countingAction(), clock);
    debouncer.trigger();
    settle();
    ASSERT_EQ(clock.sleeperCount(), 1u);
    clock.advance(1s); // the wake-up now waits on the main queue
    debouncer.cancel();
    settle();
    EXPECT_EQ(runs, 0);
}

TEST_F(DebouncerTest, DestroyingTheDebouncerCancelsThePendingCall) {
    {
        Debouncer debouncer(1s, countingAction(), clock);
        debouncer.trigger();
        settle();
    }
    clock.advance(1s);
    settle();
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(clock.sleeperCount(), 0u);
}
