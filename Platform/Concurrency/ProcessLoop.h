#pragma once

#include <boost/asio/io_context.hpp>

#include <functional>
#include <thread>

namespace platform {

/// An event loop on a thread of its own for the rest of the process, made as a function-local
/// static by the layer that owns it. Its destruction at exit stops the loop and joins the thread
/// (a handler that is running finishes, the work queued behind it is dropped), so the loop stops
/// before anything made earlier is cleaned up: the statics and exit handlers of libraries that
/// were set up before it, which its handlers use. The context itself is never destroyed: objects
/// held in process-wide places may still post to it while the process ends.
class ProcessLoop {
public:
    /// Starts the thread; `prepare` runs on it before the loop (to name it, say).
    explicit ProcessLoop(std::function<void()> prepare);
    ~ProcessLoop();
    ProcessLoop(const ProcessLoop&) = delete;
    ProcessLoop& operator=(const ProcessLoop&) = delete;

    boost::asio::io_context& context() { return *context_; }

private:
    boost::asio::io_context* context_;
    std::thread thread_;
};

} // namespace platform
