#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Locked.h"

#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace platform {

Executor concurrentExecutor() {
    // Deliberately never destroyed, like the I/O thread: threads that are not ours (a workspace
    // launch completing, a session's last callback) may still post work while the process exits.
    static auto* pool = new boost::asio::thread_pool(std::max(4u, std::thread::hardware_concurrency()));
    return pool->get_executor();
}

// MARK: SerialQueue

SerialQueue::SerialQueue(std::string label) : SerialQueue(std::move(label), concurrentExecutor()) {}

SerialQueue::SerialQueue(std::string label, const Executor& target)
    : label_(std::move(label)), strand_(boost::asio::make_strand(target)) {}

void SerialQueue::preconditionIsCurrent(std::source_location where) const {
    if (!isCurrent()) {
        std::fprintf(stderr, "Fatal error: %s:%u: %s ran outside its serial queue \"%s\"\n",
                     where.file_name(), static_cast<unsigned>(where.line()), where.function_name(),
                     label_.c_str());
        std::abort();
    }
}

void SerialQueue::preconditionIsNotCurrent(std::source_location where) const {
    if (isCurrent()) {
        std::fprintf(stderr, "Fatal error: %s:%u: sync on serial queue \"%s\" from the queue itself\n",
                     where.file_name(), static_cast<unsigned>(where.line()), label_.c_str());
        std::abort();
    }
}

// MARK: MainQueue

MainQueue::MainQueue() : keepAlive_(context_.get_executor()) {}

MainQueue& MainQueue::shared() {
    // Never destroyed, like the pool: threads that are not the main thread may still post to it
    // while the process exits.
    static auto* queue = new MainQueue();
    return *queue;
}

void MainQueue::run() {
    context_.restart();
    context_.run();
}

void MainQueue::stop() {
    context_.stop();
}

std::size_t MainQueue::poll() {
    context_.restart();
    return context_.poll();
}

bool MainQueue::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    context_.restart();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        context_.run_one_for(
            std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(5)));
    }
    return true;
}

// MARK: Cancellation queries

namespace detail {

namespace {

struct RunningTask {
    boost::asio::cancellation_slot key;
    const TaskCore* core;
    // Counted in `cancelRequested`.
    bool counted = false;
};

// Few tasks run at once; a list is enough. Never destroyed, like the pool and the I/O thread whose
// tasks may still finish while the process exits.
Locked<std::vector<RunningTask>>& runningTasks() {
    static auto* tasks = new Locked<std::vector<RunningTask>>();
    return *tasks;
}

// Running tasks whose cancel() has been requested, changed under the list's lock. While it is zero,
// a cancellation query needs neither the lock nor the list: a cancel() requested before the task
// registered is delivered when it starts, and one requested since counts before cancel() returns.
std::atomic<long> cancelRequested{0};

} // namespace

void registerRunningTask(const boost::asio::cancellation_slot& key, const TaskCore* core) {
    if (key.is_connected()) {
        runningTasks().withLock([&](auto& tasks) { tasks.push_back({key, core}); });
    }
}

void unregisterRunningTask(const TaskCore* core) {
    runningTasks().withLock([&](auto& tasks) {
        std::erase_if(tasks, [&](const RunningTask& t) {
            if (t.core != core) {
                return false;
            }
            if (t.counted) {
                cancelRequested.fetch_sub(1);
            }
            return true;
        });
    });
}

void noteCancelRequested(const TaskCore* core) {
    runningTasks().withLock([&](auto& tasks) {
        for (auto& t : tasks) {
            if (t.core == core && !t.counted) {
                t.counted = true;
                cancelRequested.fetch_add(1);
            }
        }
    });
}

bool isCancelled(const boost::asio::cancellation_state& state) {
    if (state.cancelled() != boost::asio::cancellation_type::none) {
        return true;
    }
    if (cancelRequested.load() <= 0) {
        return false;
    }
    const auto key = state.slot();
    if (!key.is_connected()) {
        return false;
    }
    return runningTasks().withLock([&](const auto& tasks) {
        for (const auto& t : tasks) {
            if (t.key == key) {
                return t.core->cancelled.load();
            }
        }
        return false;
    });
}

} // namespace detail

Awaitable<bool> isCancelled() {
    auto state = co_await boost::asio::this_coro::cancellation_state;
    co_return detail::isCancelled(state);
}

Awaitable<void> checkCancellation() {
    auto state = co_await boost::asio::this_coro::cancellation_state;
    if (detail::isCancelled(state)) {
        throw CancellationError();
    }
}

} // namespace platform
