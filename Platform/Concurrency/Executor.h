#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

namespace platform {

/// Every executor of the runtime, type-erased: serial queues, the main queue, the concurrent pool.
/// Sockets and timers take it as their executor.
using Executor = boost::asio::any_io_executor;

/// An `async` function: a coroutine run by an executor.
template <typename T = void>
using Awaitable = boost::asio::awaitable<T>;

/// The executor serial work is funnelled through: a strand, so "is this the current one" is answerable.
using SerialExecutor = boost::asio::strand<Executor>;

/// The process's shared concurrent executor: a thread pool sized to the machine, on which
/// unstructured tasks and serial queues run. Lives until the process exits.
Executor concurrentExecutor();

} // namespace platform
