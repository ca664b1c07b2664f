#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Concurrency/Task.h"

#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace platform {

Executor concurrentExecutor() {
    static boost::asio::thread_pool pool(std::max(4u, std::thread::hardware_concurrency()));
    return pool.get_executor();
}

// MARK: SerialQueue

SerialQueue::SerialQueue(std::string label) : SerialQueue(std::move(label), concurrentExecutor()) {}

SerialQueue::SerialQueue(std::string label, const Executor& target)
    : label_(std::move(label)), strand_(boost::asio::make_strand(target)) {}

void SerialQueue::preconditionIsCurrent(std::source_location where) const {
    if (!isCurrent()) {
        std::fprintf(stderr, "Fatal error: %s:%u: %s ran outside its serial queue \"%s\"\n", where.file_name(),
                     static_cast<unsigned>(where.line()), where.function_name(), label_.c_str());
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
    static MainQueue queue;
    return queue;
}

void MainQueue::run() {
    context_.restart();
    context_.run();
}

void MainQueue::stop() { context_.stop(); }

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
        context_.run_one_for(std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(5)));
    }
    return true;
}

// MARK: Cancellation queries

Awaitable<bool> isCancelled() {
    auto state = co_await boost::asio::this_coro::cancellation_state;
    co_return state.cancelled() != boost::asio::cancellation_type::none;
}

Awaitable<void> checkCancellation() {
    auto state = co_await boost::asio::this_coro::cancellation_state;
    if (state.cancelled() != boost::asio::cancellation_type::none) {
        throw CancellationError();
    }
}

} // namespace platform
