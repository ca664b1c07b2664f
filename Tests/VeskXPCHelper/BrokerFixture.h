#pragma once

// An in-process broker on a private runtime directory, with a temporary application tree,
// registration, a manual clock and recorded logs; clients and the agent host are real sessions.

#include "Tests/Support/ApplicationBundle.h"
#include "Tests/Support/FileDescriptorIO.h"
#include "Tests/Support/Patience.h"
#include "Tests/Support/TemporaryDirectory.h"

#include "VTRLogging/Log.h"
#include "VTRLogging/Testing/LogTestHooks.h"
#include "VTRLogging/Testing/RecordingLogger.h"
#include "VeskXPCHelper/VeskXPCHelper.h"
#include "VeskXPCInterface/VeskXPCInterface.h"

#include "Platform/AppKit/Workspace.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/XPC/Frame.h"
#include "Platform/XPC/PayloadCoding.h"
#include "Platform/XPC/ServiceSocket.h"
#include "Platform/XPC/Session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace brokertest {

namespace fs = std::filesystem;
using namespace vtr;
using VeskXPC::Request;
using VeskXPC::Response;

using testsupport::kPatience;

/// One end of a session that keeps every message it receives. The inbox outlives the peer, since
/// the session may deliver its cancellation after the peer is gone.
class Peer {
public:
    explicit Peer(const std::string& service)
        : queue_("test.peer"), inbox_(std::make_shared<Inbox>()),
          connection_(
              service, queue_,
              [inbox = inbox_](const platform::xpc::ReceivedMessage& message)
                  -> std::optional<platform::xpc::EncodedMessage> {
                  std::lock_guard guard(inbox->mutex);
                  if (message.tree())
                      inbox->messages.push_back(*message.tree());
                  inbox->changed.notify_all();
                  return std::nullopt;
              },
              [inbox = inbox_](const platform::xpc::RichError&) {
                  std::lock_guard guard(inbox->mutex);
                  inbox->closed = true;
                  inbox->changed.notify_all();
              }) {}

    template <typename T>
    void send(const T& value) {
        connection_.send(value);
    }

    /// Sends `value`, waiting while the session's outgoing queue is full (the broker reads more
    /// slowly than a large burst is written).
    template <typename T>
    void sendWhenThereIsRoom(const T& value) {
        const platform::xpc::EncodedMessage message(value);
        bool sent = testsupport::pollUntil([&] {
            try {
                connection_.send(message);
                return true;
            } catch (const platform::xpc::RichError& error) {
                if (error.kind() != platform::xpc::RichError::Kind::sendQueueFull)
                    throw;
                return false;
            }
        });
        if (!sent)
            throw std::runtime_error("the broker never took the message");
    }

    template <typename T>
    platform::xpc::ReceivedMessage sendSync(const T& value) {
        return connection_.sendSync(value, kPatience);
    }

    VeskXPC::HandshakeResponse handshake(std::int64_t version) {
        return connection_.sendSync(VeskXPC::HandshakeRequest{version}, kPatience)
            .decode<VeskXPC::HandshakeResponse>();
    }

    /// Waits until `count` messages arrived and returns them all, decoded as `T`.
    template <typename T>
    std::vector<T> waitFor(std::size_t count) {
        std::unique_lock lock(inbox_->mutex);
        if (!inbox_->changed.wait_for(lock, kPatience, [&] { return inbox_->messages.size() >= count; }))
            throw std::runtime_error("gave up waiting for " + std::to_string(count) + " messages");
        std::vector<T> decoded;
        for (const auto& tree : inbox_->messages)
            decoded.push_back(platform::xpc::payload::decode<T>(tree));
        return decoded;
    }

    std::size_t messageCount() {
        std::lock_guard guard(inbox_->mutex);
        return inbox_->messages.size();
    }

    void close() { connection_.cancel(); }

private:
    struct Inbox {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<platform::coding::Value> messages;
        bool closed = false;
    };

    platform::SerialQueue queue_;
    std::shared_ptr<Inbox> inbox_;
    platform::xpc::Connection connection_;
};

/// A peer on a bare socket that writes messages and reads nothing until asked: a client or host
/// that does not read what the broker sends it.
class SilentPeer {
public:
    explicit SilentPeer(const std::string& service)
        : fd_(platform::xpc::serviceSocket::connect(platform::xpc::serviceSocket::path(service))) {
        timeval patience{std::chrono::duration_cast<std::chrono::seconds>(kPatience).count(), 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    }
    ~SilentPeer() { ::close(fd_); }
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;

    template <typename T>
    void send(const T& value) {
        platform::xpc::FrameHeader header;
        header.messageID = ++lastSentID_;
        if (!testsupport::writeAll(fd_,
                                   platform::xpc::encodeFrame(header, platform::xpc::payload::encode(value))))
            throw std::runtime_error("the broker closed the socket");
    }

    /// Reads what the broker sent until it closes the session; false when the session stays open.
    bool readsToTheEnd() {
        std::vector<std::uint8_t> buffer(1 << 20);
        for (;;) {
            ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n == 0)
                return true;
            if (n < 0)
                return false;
        }
    }

private:
    int fd_;
    std::uint64_t lastSentID_ = 0;
};

inline void writeFile(const fs::path& path, const std::string& text,
                      fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, perms);
}

class BrokerTest : public ::testing::Test {
protected:
    static constexpr const char* service = "com.veltra.ferne.agent-xpc.test";
    static constexpr const char* buildTimestamp = "2026-12-01T10:00:00Z";

    testsupport::TemporaryDirectory root;
    fs::path app;
    fs::path applications;
    fs::path openedMarker;
    std::optional<platform::appkit::Workspace> workspace;
    platform::ManualClock clock;
    // The broker's log is process-wide and keeps the back-ends of the first set-up, so logging is
    // set up once per test process and the recorder is cleared for each test.
    static inline std::shared_ptr<vtr::testhooks::RecordingLogger> recorder =
        vtr::testhooks::RecordingLogger::make();
    std::shared_ptr<VeskXPCHelper> broker;
    /// The broker's own "VTRBuildTimestamp" (none when empty), read when it starts.
    std::optional<std::string> ownBuildTimestamp = buildTimestamp;
    std::vector<int> exitStatuses;
    std::mutex exitMutex;
    std::atomic<int> diagnosticsSetUps{0};
    /// Replaces the workspace's open when set (before `startBroker`).
    decltype(VeskXPCHelper::Environment::openApplication) openApplication;

    /// The workspace opens a case started that have not ended yet: a spawn reads the environment,
    /// which the next case's set-up changes, so each case waits for its own before it ends.
    struct PendingOpens {
        std::mutex mutex;
        std::condition_variable ended;
        int count = 0;
    };
    std::shared_ptr<PendingOpens> pendingOpens = std::make_shared<PendingOpens>();

    /// Counts the events the broker has handled. Shared with the broker's hook, which may run after
    /// the fixture lets go of the broker.
    struct Events {
        std::mutex mutex;
        std::condition_variable changed;
        std::uint64_t count = 0;
    };
    std::shared_ptr<Events> events = std::make_shared<Events>();

    void SetUp() override {
        auto runtime = root.path() / "run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

        app = root.path() / "Applications" / "Ferne.app";
        openedMarker = root.path() / "opened";
        writeFile(app / "Contents" / "Info.plist", testsupport::ferneInfoPlist(buildTimestamp));
        writeFile(app / "Contents" / "MacOS" / "Ferne",
                  "#!/bin/sh\necho opened >> '" + openedMarker.string() + "'\n", fs::perms::owner_all);
        fs::create_directories(app / "Contents" / "Helpers");
        applications = root.path() / "applications";
        register_();
        workspace.emplace(std::vector<fs::path>{applications});

        static const bool loggingSetUp = [] {
            vtr::testhooks::resetLoggingForTesting();
            Log::setUp({recorder}, {}, {});
            return true;
        }();
        (void)loggingSetUp;
        recorder->clear();
    }

    void TearDown() override {
        if (broker)
            broker->queue().sync([&] { broker->closeAllSessions("test over"); });
        broker.reset();
        std::unique_lock lock(pendingOpens->mutex);
        if (!pendingOpens->ended.wait_for(lock, testsupport::kPatience,
                                          [&] { return pendingOpens->count == 0; }))
            ADD_FAILURE() << pendingOpens->count << " application opens still running";
    }

    void register_() {
        writeFile(
            applications / "ferne.desktop",
            "[Desktop Entry]\nType=Application\nName=Ferne\nX-Ferne-Bundle-Identifier=com.veltra.ferne\n"
            "X-Ferne-Bundle-Path=" +
                app.string() + "\n");
    }

    /// Starts a broker whose own bundle is `bundleDirectory` (inside the application by default).
    void startBroker(std::optional<fs::path> bundleDirectory = std::nullopt) {
        auto bundle = bundleDirectory.value_or(app / "Contents" / "Helpers");
        VeskXPCHelper::Environment environment;
        environment.mainBundleURL = [bundle] { return platform::URL::fileURL(bundle.string(), true); };
        environment.mainBundleInfoString =
            [own = ownBuildTimestamp](const std::string& key) -> std::optional<std::string> {
            if (key == "VTRBuildTimestamp")
                return own;
            return std::nullopt;
        };
        environment.workspace = &*workspace;
        environment.clock = &clock;
        environment.openApplication = openApplication;
        if (!environment.openApplication)
            environment.openApplication =
                [workspace = &*workspace, pending = pendingOpens](const platform::URL& url, auto completion) {
                    {
                        std::lock_guard guard(pending->mutex);
                        ++pending->count;
                    }
                    workspace->openApplication(url, platform::appkit::OpenConfiguration{},
                                               [pending, completion = std::move(completion)](
                                                   std::optional<platform::appkit::RunningApplication>,
                                                   std::shared_ptr<const platform::Error> error) {
                                                   completion(std::move(error));
                                                   std::lock_guard guard(pending->mutex);
                                                   --pending->count;
                                                   pending->ended.notify_all();
                                               });
                };
        environment.setUpDiagnostics = [this] { ++diagnosticsSetUps; };
        environment.installPeerRequirement = [](platform::xpc::Listener&) {};
        environment.exitProcess = [this](int status) {
            std::lock_guard guard(exitMutex);
            exitStatuses.push_back(status);
        };
        environment.didHandleEvent = [events = events] {
            std::lock_guard guard(events->mutex);
            ++events->count;
            events->changed.notify_all();
        };
        broker = VeskXPCHelper::make(service, std::move(environment));
        broker->queue().sync([&] { broker->start(); });
    }

    /// Makes `host` (a Peer or a SilentPeer) the agent host and waits until the broker has taken it.
    template <typename P>
    void connectHost(P& host) {
        host.send(VeskXPC::Connect{"device"});
        waitForBroker([&] { return broker->veskSession().has_value(); });
    }

    template <typename F>
    auto onBroker(F&& body) {
        return broker->queue().sync(std::forward<F>(body));
    }

    std::uint64_t eventCount() {
        std::lock_guard guard(events->mutex);
        return events->count;
    }

    /// Waits until the broker has handled more than `seen` events; false at `deadline`.
    bool waitForEventAfter(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(events->mutex);
        return events->changed.wait_until(lock, deadline, [&] { return events->count != seen; });
    }

    /// Waits until `predicate` holds on the broker's queue, evaluating it again after each event the
    /// broker handles.
    template <typename F>
    void waitForBroker(F&& predicate) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            auto seen = eventCount();
            if (broker->queue().sync([&] { return predicate(); }))
                return;
            if (!waitForEventAfter(seen, deadline))
                throw std::runtime_error("broker never reached the expected state");
        }
    }

    /// Waits until the broker's log holds a record with exactly `text`.
    void waitForLogLine(const std::string& text) {
        auto logged = [&] {
            for (const auto& entry : recorder->entries())
                if (entry.text == text)
                    return true;
            return false;
        };
        try {
            waitForBroker(logged);
        } catch (const std::runtime_error&) {
            FAIL() << "no log line \"" << text << "\"";
        }
    }

    std::vector<std::string> logLines() {
        std::vector<std::string> lines;
        for (const auto& entry : recorder->entries())
            lines.push_back(entry.text);
        return lines;
    }
};

inline Request echoRequest(const std::string& message, std::int64_t count = 1,
                           std::string agentSession = "agent-1") {
    return Request{VeskXPC::RequestID(platform::UUID()), VeskXPC::AgentSessionID(std::move(agentSession)),
                   Request::Content::echo(message, count)};
}

inline Response update(const Request& request, const std::string& text) {
    return Response{request.id, request.agentSessionID,
                    Response::State::update(Response::UpdateContent::echo(text))};
}

inline Response finished(const Request& request) {
    return Response{request.id, request.agentSessionID,
                    Response::State::finished(Response::FinishedContent::none())};
}

inline std::optional<std::string> connectionIssue(const Response& response) {
    auto error = response.state.getIf<Response::State::Error>();
    if (!error)
        return std::nullopt;
    auto issue = error->error.getIf<VeskXPCError::ConnectionIssue>();
    return issue ? std::optional(issue->reason) : std::nullopt;
}

} // namespace brokertest
