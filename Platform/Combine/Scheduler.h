#pragma once

#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/SerialQueue.h"

#include <boost/asio/post.hpp>

#include <utility>

namespace platform::combine {

/// Where `receiveOn` and `timeout` deliver: the main queue or a serial queue. Holds a copy of the
/// queue's executor, so a publisher chain may outlive the SerialQueue object it was given; work
/// items run one at a time, in the order they were scheduled.
class Scheduler {
public:
    Scheduler(MainQueue& queue) : executor_(queue.executor()) {}
    Scheduler(SerialQueue& queue) : executor_(queue.executor()) {}

    /// Runs `work` on the queue, never inline.
    template <typename F>
    void schedule(F&& work) const {
        boost::asio::post(executor_, std::forward<F>(work));
    }

    const Executor& executor() const { return executor_; }

private:
    Executor executor_;
};

} // namespace platform::combine
