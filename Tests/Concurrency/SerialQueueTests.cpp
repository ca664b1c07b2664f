/*
 * Exercises the serial queue and the main queue through what work observes while running: whether
 * it overlaps, in what order it runs, and whether isCurrent() holds. Results are read back through
 * sync(), a promise or runUntil(), so each check follows the work it judges. The serial queue runs
 * work without help from the test, while the main queue advances here when the test thread calls
 * runUntil(). The last test needs a child process, because it ends by exiting.
 */
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Concurrency/Task.h"

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

TEST(SerialQueue, WorkFromManyThreadsNeverOverlapsAndKeepsSubmissionOrder) {
    SerialQueue queue("test.serial");
    constexpr int threads = 8;
    constexpr int perThread = 500;

    std::mutex submitting; // makes the global submission order well defined
    int nextTicket = 0;
    std::atomic<int> inFlight{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> offQueue{false};
    std::vector<int> ran; // touched only on the queue
    std::atomic<int> done{0};

    std::vector<std::thread> submitters;
    for (int t = 0; t < threads; ++t) {
        submitters.emplace_back([&] {
            for (int i = 0; i < perThread; ++i) {
                std::lock_guard lock(submitting);
                // The ticket is taken in the capture list, on the submitting thread and under the
                // lock, so ticket order equals dispatch order. Taking it inside the body would
                // number execution order and prove nothing.
                queue.dispatch([&, ticket = nextTicket++] {
                    // fetch_add returns the previous count, so nonzero means another block is
                    // between its increment and its decrement.
                    if (inFlight.fetch_add(1) != 0) {
                        overlapped = true;
                    }
                    if (!queue.isCurrent()) {
                        offQueue = true;
                    }
                    ran.push_back(ticket);
                    inFlight.fetch_sub(1);
                    done.fetch_add(1);
                });
            }
        });
    }
    for (auto& t : submitters) {
        t.join();
    }
    // All submitters have joined, so this block is queued behind all 4000 dispatched ones and sees
    // their complete result.
    const int total = queue.sync([&] { return static_cast<int>(ran.size()); });

    EXPECT_EQ(total, threads * perThread);
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(offQueue);
    const auto order = queue.sync([&] { return ran; });
    for (int i = 0; i < total; ++i) {
        ASSERT_EQ(order[i], i) << "work ran out of submission order";
    }
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, DispatchFromTheQueueRunsLaterNotInline) {
    SerialQueue queue("test.reentrant");
    std::vector<int> steps = queue.sync([&] {
        auto log = std::make_shared<std::vector<int>>();
        // The outer block still occupies the queue, so 2 is appended only after the copy holding
        // just 1 is taken. The shared pointer keeps the log alive for that late append.
        queue.dispatch([log] { log->push_back(2); });
        log->push_back(1);
        return *log;
    });
    EXPECT_EQ(steps, std::vector<int>{1});
}

TEST(SerialQueue, DrivesAsioTimersOnTheQueue) {
    SerialQueue queue("test.timer");
    std::promise<bool> fired;
    boost::asio::steady_timer timer(queue.executor(), 1ms);
    timer.async_wait([&](boost::system::error_code) { fired.set_value(queue.isCurrent()); });
    EXPECT_TRUE(fired.get_future().get());
}

TEST(MainQueue, TestsDriveItAndTasksRunOnIt) {
    auto& main = MainQueue::shared();
    std::vector<bool> onMain;
    auto task = Task<int>::spawn(main, [&]() -> Awaitable<int> {
        onMain.push_back(main.isCurrent());
        // Posting suspends the coroutine, so the second isCurrent() check covers a resumed step as
        // well as the first one.
        co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
        onMain.push_back(main.isCurrent());
        co_return 7;
    });
    EXPECT_FALSE(main.isCurrent());
    ASSERT_TRUE(main.runUntil([&] { return task.isFinished(); }));
    EXPECT_EQ(onMain, (std::vector<bool>{true, true}));
    EXPECT_EQ(task.blockingValue(), 7);
}

// Threads that are not the main thread (the pool's tasks, a background send re-delivered on the main
// queue) may still post to the main queue while the process exits; the queue must outlive them.
// Runs in a child process that exits while a thread keeps posting.
TEST(MainQueueDeathTest, PostsWhileTheProcessExitsStillFindTheQueue) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto& main = MainQueue::shared();
            static std::atomic<bool> posting{false};
            std::thread([&main] {
                // The loop never ends, so posts continue while std::exit destroys static objects.
                for (;;) {
                    main.dispatch([] {});
                    posting = true;
                }
            }).detach();
            while (!posting) {
                std::this_thread::yield();
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
