#pragma once

// A stand-in agent host for demos and tests: connects to the broker's service, announces itself,
// and answers requests with canned, streamed responses.

#include "VeskXPCInterface/VeskXPCInterface.h"

#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/XPC/Session.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vtr::demo {

struct DemoHostOptions {
    std::string service = "com.veltra.ferne.agent-xpc";
    /// Reported in the connect message.
    std::string deviceID;
    /// Pause between two responses of one request; zero streams them back to back.
    std::chrono::milliseconds updateDelay{200};
    /// Where the host narrates what it does; nullptr keeps it quiet.
    std::FILE* log = stderr;
};

/// The host's answers: echo streams `count` echo updates and finishes; profiles finishes with a
/// few profiles of the user; startTurn streams chain-of-thought updates and ends with a final
/// response; anything else ends in an error. A cancel request stops its request: nothing more is
/// sent for it.
class DemoHost {
public:
    explicit DemoHost(DemoHostOptions options);
    ~DemoHost();
    DemoHost(const DemoHost&) = delete;
    DemoHost& operator=(const DemoHost&) = delete;

    /// Connects and sends the connect message. Throws platform::xpc::RichError when the service
    /// cannot be reached.
    void connect();

    /// Blocks until the session ends and every request has stopped; returns why it ended.
    std::string waitUntilDisconnected();

private:
    /// Produces a request's responses one at a time; nullopt when there are no more.
    using Script = std::function<std::optional<VeskXPC::Response>()>;
    struct Running {
        std::uint64_t token = 0;
        platform::Task<void> task;
        std::shared_ptr<std::size_t> sent;
    };

    std::optional<platform::xpc::EncodedMessage> handle(const platform::xpc::ReceivedMessage& message);
    void start(const VeskXPC::Request& request);
    void cancel(const VeskXPC::RequestID& id);
    void sessionEnded(const platform::xpc::RichError& reason);
    platform::Awaitable<void> play(VeskXPC::RequestID id, std::uint64_t token, Script script,
                                   std::shared_ptr<std::size_t> sent);
    platform::Awaitable<bool> send(const VeskXPC::Response& response);
    Script scriptFor(const VeskXPC::Request& request) const;

    void narrate(const std::string& line) const;
    /// Keeps a stopped request's task until its coroutine has ended.
    void retire(platform::Task<void> task);

    DemoHostOptions options_;
    platform::SerialQueue queue_{"com.veltra.ferne.demo-host"};
    std::unique_ptr<platform::xpc::Connection> connection_;

    // On queue_.
    std::map<platform::UUID, Running> running_;
    std::uint64_t nextToken_ = 1;
    std::vector<platform::Task<void>> stopping_;

    std::mutex mutex_;
    std::condition_variable ended_;
    std::optional<std::string> endReason_;
};

} // namespace vtr::demo
