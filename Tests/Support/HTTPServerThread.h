#pragma once

#include <chrono>
#include <httplib.h>
#include <stdexcept>
#include <string>
#include <thread>

namespace testsupport {

/// Runs an httplib server's accept loop on a thread of its own, on 127.0.0.1 and an ephemeral port.
///
/// httplib's `stop()` does nothing until the loop has marked itself running, so a stop that comes
/// first is lost and the join waits for ever. `start()` therefore returns only once the loop runs;
/// from then on `stop()` may come at any moment, and the destructor stops a running server.
class HTTPServerThread {
public:
    explicit HTTPServerThread(httplib::Server& server) : server_(server) {}
    ~HTTPServerThread() { stop(); }
    HTTPServerThread(const HTTPServerThread&) = delete;
    HTTPServerThread& operator=(const HTTPServerThread&) = delete;

    /// Binds, starts the loop and waits until it runs; returns the port. Connections that arrive
    /// before the loop takes them wait in the backlog.
    int start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0)
            throw std::runtime_error("test server: no port on 127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!server_.is_running()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                // The loop never marked itself running: it ended on an error, and the join
                // below returns at once.
                thread_.join();
                throw std::runtime_error("test server: the accept loop did not start");
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return port_;
    }

    void stop() {
        if (thread_.joinable()) {
            server_.stop();
            thread_.join();
        }
    }

    int port() const { return port_; }

private:
    httplib::Server& server_;
    std::thread thread_;
    int port_ = 0;
};

} // namespace testsupport
