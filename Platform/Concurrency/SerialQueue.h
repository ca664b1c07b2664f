#pragma once

#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/ThreadSafety.h"

#include <boost/asio/post.hpp>

#include <future>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>

namespace platform {

/// A named serial executor (a serial dispatch queue): work items run one at a time, in the order
/// they were submitted, never two at once. Backed by a strand on the shared concurrent pool (or on
/// another executor), so it costs no thread of its own. An actor keeps its state on one of these and
/// asserts `isCurrent()` in its entry points. Sockets, timers and tasks can be bound to `executor()`.
/// To the thread-safety analysis it is a capability: state confined to the queue is
/// `FERNE_GUARDED_BY(queue_)`, and `preconditionIsCurrent()` is what establishes it.
class FERNE_CAPABILITY("queue") SerialQueue {
public:
    using executor_type = SerialExecutor;

    explicit SerialQueue(std::string label);
    SerialQueue(std::string label, const Executor& target);
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }
    executor_type executor() const { return strand_; }
    executor_type get_executor() const { return strand_; }

    /// Enqueues `work` (the queue's "async"): it runs after everything submitted before it, never
    /// inline, even when called from the queue itself.
    template <typename F>
    void dispatch(F&& work) {
        boost::asio::post(strand_, std::forward<F>(work));
    }

    /// Runs `work` on the queue and waits for its result (the queue's "sync"). Calling it from the
    /// queue itself would deadlock, so that stops the process.
    template <typename F>
    auto sync(F&& work) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        preconditionIsNotCurrent();
        std::packaged_task<R()> task(std::forward<F>(work));
        auto result = task.get_future();
        boost::asio::post(strand_, std::move(task));
        return result.get();
    }

    /// True while the calling thread runs one of this queue's work items.
    bool isCurrent() const { return strand_.running_in_this_thread(); }

    /// Stops the process with a message naming the queue and the caller when not on the queue.
    void preconditionIsCurrent(std::source_location where = std::source_location::current()) const
        FERNE_ASSERT_CAPABILITY(this);

private:
    void preconditionIsNotCurrent(std::source_location where = std::source_location::current()) const;

    std::string label_;
    executor_type strand_;
};

} // namespace platform
