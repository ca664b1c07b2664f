/*
 * Checks that a task started through an object runs on the main queue and receives that object in
 * a weak box, so the body must ask whether it is still there.
 */
#include "FoundationToolbelt/TaskAttachable.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace platform;

namespace {

struct Pinger : std::enable_shared_from_this<Pinger>, vtr::TaskAttachable<Pinger> {
    int pings = 0;
};

} // namespace

TEST(TaskAttachable, RunsOnTheMainQueueWithTheObjectHeldWeakly) {
    auto& main = MainQueue::shared();
    auto pinger = std::make_shared<Pinger>();
    auto ping = [](const vtr::WeakBox<Pinger>& box) -> Awaitable<bool> {
        auto alive = box.value();
        if (!alive) {
            co_return false;
        }
        // Adds 100 off the main queue, so a total of 1 proves both the queue and a single run.
        alive->pings += MainQueue::shared().isCurrent() ? 1 : 100;
        co_return true;
    };

    Task<bool> reaches;
    std::thread([&] { reaches = pinger->runDetachedTask(ping); }).join(); // started from another thread
    ASSERT_TRUE(main.runUntil([&] { return reaches.isFinished(); }));
    EXPECT_TRUE(reaches.blockingValue());
    EXPECT_EQ(pinger->pings, 1);

    auto late = pinger->runDetachedTask(ping);
    std::weak_ptr<Pinger> watch = pinger;
    // The main queue has not been run since the task was created, so its body first looks into the
    // box after the object is gone.
    pinger.reset(); // the pending task does not keep it alive
    EXPECT_TRUE(watch.expired());
    ASSERT_TRUE(main.runUntil([&] { return late.isFinished(); }));
    EXPECT_FALSE(late.blockingValue());
}
