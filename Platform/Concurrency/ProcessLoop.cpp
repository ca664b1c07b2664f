/*
 * Drives an io_context on a dedicated thread until the destructor stops it.
 */
#include "Platform/Concurrency/ProcessLoop.h"

#include <boost/asio/executor_work_guard.hpp>

namespace platform {

ProcessLoop::ProcessLoop(std::function<void()> prepare)
    : context_(new boost::asio::io_context(1)), thread_([context = context_, prepare = std::move(prepare)] {
          if (prepare)
              prepare();
          // Without the guard, run() would return as soon as no work is left.
          auto work = boost::asio::make_work_guard(*context);
          context->run();
      }) {}

ProcessLoop::~ProcessLoop() {
    context_->stop();
    // A thread cannot join itself, so destruction from a handler detaches instead.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
    else if (thread_.joinable())
        thread_.detach();
}

} // namespace platform
