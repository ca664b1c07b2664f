/*
 * Builds the one I/O loop on the first call, through a function-local static, and hands out its
 * context or that context's executor.
 */
#include "Platform/XPC/IOThread.h"

#include "Platform/Concurrency/ProcessLoop.h"
#include "Platform/XPC/IOExecutor.h"

#include <pthread.h>

namespace platform::xpc::detail {

boost::asio::io_context& ioContext() {
    static ProcessLoop loop([] { pthread_setname_np(pthread_self(), "xpc-io"); });
    return loop.context();
}

} // namespace platform::xpc::detail

namespace platform::xpc {

Executor ioExecutor() {
    return detail::ioContext().get_executor();
}

} // namespace platform::xpc
