#pragma once

#include "Platform/Concurrency/Executor.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <functional>
#include <utility>

namespace platform {

/// The main actor's executor. The process's main thread runs it (`run()`); tests drive it with
/// `runUntil` / `poll`. Only one thread may drive it at a time.
class MainQueue {
public:
    using executor_type = boost::asio::io_context::executor_type;

    static MainQueue& shared();

    executor_type executor() { return context_.get_executor(); }
    executor_type get_executor() { return context_.get_executor(); }

    /// Enqueues `work`; it runs when the driving thread gets to it, never inline.
    template <typename F>
    void dispatch(F&& work) {
        boost::asio::post(context_, std::forward<F>(work));
    }

    /// True while the calling thread is the one driving the main queue.
    bool isCurrent() const { return context_.get_executor().running_in_this_thread(); }

    /// Runs work until `stop()`; the main routine calls it and does nothing else.
    void run();
    void stop();

    /// Runs the work that is ready now; returns how many items ran.
    std::size_t poll();

    /// Runs work until `done()` holds (checked after every item) or `timeout` passes; returns
    /// whether `done()` held. For tests.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    MainQueue();

    mutable boost::asio::io_context context_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keepAlive_;
};

} // namespace platform
