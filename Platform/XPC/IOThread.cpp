#include "Platform/XPC/IOThread.h"

#include <boost/asio/executor_work_guard.hpp>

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
} // namespace

boost::asio::io_context& ioContext() {
    // Deliberately never destroyed: sessions held in process-wide objects may outlive any static.
    static IOThread* instance = [] {
        auto* created = new IOThread;
        created->thread.detach();
        return created;
    }();
    return instance->context;
}

} // namespace platform::xpc::detail
