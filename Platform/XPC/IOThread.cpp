#include "Platform/XPC/IOThread.h"

#include "Platform/XPC/IOExecutor.h"

#include <boost/asio/executor_work_guard.hpp>

#include <cstdlib>
#include <pthread.h>
#include <thread>

namespace platform::xpc::detail {

namespace {

struct IOThread {
    boost::asio::io_context context{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{context.get_executor()};
    std::thread thread{[this] {
        pthread_setname_np(pthread_self(), "xpc-io");
        context.run();
    }};
};

IOThread* instance = nullptr;

// At exit the I/O stops before the statics created earlier (the queues' thread pool among them)
// are destroyed, so no completion can reach a queue that is going away.
void stopAtExit() {
    instance->context.stop();
    if (instance->thread.joinable() && instance->thread.get_id() != std::this_thread::get_id())
        instance->thread.join();
}

} // namespace

boost::asio::io_context& ioContext() {
    // Deliberately never destroyed: sessions held in process-wide objects may outlive any static.
    static IOThread* created = [] {
        instance = new IOThread;
        std::atexit(stopAtExit);
        return instance;
    }();
    return created->context;
}

} // namespace platform::xpc::detail

namespace platform::xpc {

Executor ioExecutor() {
    return detail::ioContext().get_executor();
}

} // namespace platform::xpc
