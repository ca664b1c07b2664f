#pragma once

#include "VeskXPCInterface/Handshake.h"
#include "VeskXPCInterface/Identifiers.h"
#include "VeskXPCInterface/Request.h"
#include "VeskXPCInterface/Response.h"

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/ThreadSafety.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/XPC/Listener.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform::appkit {
class Workspace;
}

namespace vtr {

/// The broker: accepts peer-checked sessions on its service, answers handshakes, relays requests
/// from client sessions to the one agent-host session and the host's responses back, launches the
/// containing application when no host is connected, and fails waiting requests when the host does
/// not come or goes away.
///
/// An actor: its state is touched only on `queue()`, which is also the target queue of the listener
/// and every session, so every callback and the launch task run there. Entry points called from
/// anywhere else stop the process.
///
/// Lifetime: made by `make()`, which returns the one owner (the process keeps it for its whole
/// life). The listener's and the sessions' handlers and the launch task hold the broker weakly, so
/// none of them keeps it alive; once the owner lets go they find it gone and do nothing.
class VeskXPCHelper : public std::enable_shared_from_this<VeskXPCHelper> {
    struct Token {
        explicit Token() = default;
    };

public:
    /// The broker's protocol version.
    static constexpr std::int64_t protocolVersion = 1;
    static constexpr auto launchTimeout = std::chrono::seconds(10);

    /// What the broker takes from its surroundings; every member has a production default. The
    /// objects pointed to, and whatever the functions capture, must outlive the broker: they are
    /// used on its queue until it is destroyed.
    struct Environment {
        /// URL of the broker's own main bundle (where the containing-application search starts).
        std::function<platform::URL()> mainBundleURL;
        /// A string value of the broker's own Info.plist.
        std::function<std::optional<std::string>(const std::string& key)> mainBundleInfoString;
        /// Where applications are registered and opened; outlives the broker.
        const platform::appkit::Workspace* workspace = nullptr;
        /// Opens the containing application; by default the workspace's `openApplication` with a
        /// default configuration. The completion may run on any thread, once.
        std::function<void(const platform::URL& applicationURL,
                           std::function<void(std::shared_ptr<const platform::Error> error)> completion)>
            openApplication;
        /// The clock the launch timeout runs on; outlives the broker.
        platform::Clock* clock = nullptr;
        /// Diagnostics set-up, the second step of `start()`.
        std::function<void()> setUpDiagnostics;
        /// Admits only peers of our own team; applied to the new, inactive listener.
        std::function<void(platform::xpc::Listener&)> installPeerRequirement;
        /// Ends the process (the newer-build exit).
        std::function<void(int status)> exitProcess;
        /// Called on the queue after each incoming session, message and session end has been
        /// handled, and when the launch task ends (even one that outlived the broker), so that an
        /// observer can re-read the state.
        std::function<void()> didHandleEvent;
    };

    struct PendingRequest {
        platform::UUID destinationSessionID;
        VeskXPC::AgentSessionID agentSessionID;
    };

    struct QueuedRequest {
        VeskXPC::Request request;
        platform::UUID sessionID;
    };

    /// A broker for `serviceName` that has started nothing yet.
    static std::shared_ptr<VeskXPCHelper> make(std::string serviceName, Environment environment);
    static std::shared_ptr<VeskXPCHelper> make(std::string serviceName);

    /// Through `make()` only.
    VeskXPCHelper(Token, std::string serviceName, Environment environment);
    ~VeskXPCHelper();
    VeskXPCHelper(const VeskXPCHelper&) = delete;
    VeskXPCHelper& operator=(const VeskXPCHelper&) = delete;

    /// The broker's executor.
    platform::SerialQueue& queue() { return queue_; }

    /// Sets up diagnostics, then creates, secures and activates the listener. On the queue only.
    /// Throws what listener creation, the peer requirement or activation throws.
    void start();

    /// The answer to a client speaking protocol `version`.
    VeskXPC::HandshakeResponse handshakeResponse(std::int64_t version) const;
    /// The application bundle the broker sits in (its own bundle when that is an application).
    /// Throws a file-does-not-exist error when there is none.
    platform::URL containingAppURL() const;
    /// The same lookup; nullopt when there is none.
    std::optional<platform::URL> findContainingAppURL() const;
    /// True when the containing application carries another build timestamp than the broker.
    bool shouldTerminateForNewerBuild() const;

    // The relay, on the queue.
    void forwardRequestToVesk(const VeskXPC::Request& request, const platform::UUID& sessionID);
    void handleVeskResponse(const VeskXPC::Response& response, const platform::UUID& sessionID);
    void cancelPendingRequests(const platform::UUID& sessionID);
    void sendCancelRequestToVesk(const VeskXPC::RequestID& requestID);
    void ensureVeskLaunch();
    void closeAllSessions(const std::string& reason);
    void send(const VeskXPC::Response& response, const platform::UUID& destination);

    // Session events, on the queue.
    void veskDidConnect(const platform::UUID& sessionID);
    void sessionDidClose(const platform::UUID& sessionID);

    /// Fixed at `make()`; readable from any thread.
    const std::string& serviceName() const { return serviceName_; }

    // State, for inspection (on the queue).
    bool hasListener() const {
        queue_.preconditionIsCurrent();
        return listener_ != nullptr;
    }
    const platform::xpc::Listener* listener() const {
        queue_.preconditionIsCurrent();
        return listener_.get();
    }
    std::size_t sessionCount() const {
        queue_.preconditionIsCurrent();
        return sessions_.size();
    }
    const std::optional<platform::UUID>& veskSession() const {
        queue_.preconditionIsCurrent();
        return veskSession_;
    }
    std::size_t pendingRequestCount() const {
        queue_.preconditionIsCurrent();
        return pendingRequests_.size();
    }
    const std::vector<QueuedRequest>& queuedRequests() const {
        queue_.preconditionIsCurrent();
        return queuedRequests_;
    }
    bool hasLaunchTask() const {
        queue_.preconditionIsCurrent();
        return veskLaunchTimeout_.has_value();
    }

private:
    struct RequestIDHash {
        std::size_t operator()(const VeskXPC::RequestID& id) const { return id.hashValue(); }
    };

    std::unique_ptr<platform::xpc::Listener> makeListener();
    platform::xpc::IncomingSessionRequest::Decision accept(platform::xpc::IncomingSessionRequest& request);
    std::optional<platform::xpc::EncodedMessage> route(const platform::xpc::ReceivedMessage& message,
                                                       const platform::UUID& sessionID);
    /// The launch task's body; it holds the broker only between its waits.
    static platform::Awaitable<void> launchVesk(std::weak_ptr<VeskXPCHelper> weak);
    static platform::Awaitable<void> runLaunchTask(std::weak_ptr<VeskXPCHelper> weak);
    /// The host session, when one is connected and still open.
    std::shared_ptr<platform::xpc::Session> usableVeskSession() const FERNE_REQUIRES(queue_);
    VeskXPC::Response errorResponse(const VeskXPC::RequestID& id,
                                    const VeskXPC::AgentSessionID& agentSessionID,
                                    const std::string& reason) const;
    const std::string serviceName_;
    Environment environment_;
    platform::SerialQueue queue_;

    // On the queue only; the thread-safety analysis checks it.
    std::unique_ptr<platform::xpc::Listener> listener_ FERNE_GUARDED_BY(queue_);
    std::unordered_map<platform::UUID, std::shared_ptr<platform::xpc::Session>>
        sessions_ FERNE_GUARDED_BY(queue_);
    std::optional<platform::UUID> veskSession_ FERNE_GUARDED_BY(queue_);
    std::unordered_map<VeskXPC::RequestID, PendingRequest, RequestIDHash>
        pendingRequests_ FERNE_GUARDED_BY(queue_);
    std::vector<QueuedRequest> queuedRequests_ FERNE_GUARDED_BY(queue_);
    std::optional<platform::Task<void>> veskLaunchTimeout_ FERNE_GUARDED_BY(queue_);
};

} // namespace vtr
