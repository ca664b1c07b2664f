#pragma once

#include "Platform/XPC/Limits.h"
#include "Platform/XPC/NativeListener.h"
#include "Platform/XPC/PeerCredentials.h"
#include "Platform/XPC/Session.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace platform {
class SerialQueue;
}

namespace platform::xpc {

/// A peer that passed the peer checks and asks for a session. The incoming-session handler
/// decides: `accept` (with the session's handlers) or `reject`. A request that is neither accepted
/// nor rejected when the handler returns is rejected.
class IncomingSessionRequest {
public:
    enum class Decision { accepted, rejected };

    /// Accepts the peer. The session's messages are delivered to `messageHandler` on the listener's
    /// target queue one at a time, in arrival order; the handler's result, when present, is sent as
    /// the reply to a message that expects one. `cancellationHandler` runs exactly once, on the same
    /// queue, after the last message, when the session ends for any reason. Reading starts only
    /// after the incoming-session handler returns, so the caller can store the session first.
    std::pair<Decision, std::shared_ptr<Session>> accept(MessageHandler messageHandler,
                                                         CancellationHandler cancellationHandler);
    Decision reject(std::string reason = {});

    const PeerCredentials& peer() const { return peer_; }

private:
    friend class Listener;
    IncomingSessionRequest(std::shared_ptr<Session> session, std::shared_ptr<detail::SessionCore> core,
                           PeerCredentials peer)
        : session_(std::move(session)), core_(std::move(core)), peer_(peer) {}

    std::shared_ptr<Session> session_;
    std::shared_ptr<detail::SessionCore> core_;
    PeerCredentials peer_;
    bool decided_ = false;
    bool accepted_ = false;
};

/// The service end: a Unix stream socket at `$XDG_RUNTIME_DIR/<service>`.
///
/// Creating a listener adopts the socket that the service manager passed for the service name
/// (socket activation) or binds the path itself; it throws RichError(listenerFailed) when neither
/// works (for example when XDG_RUNTIME_DIR is unset). A new listener is inactive: connections wait
/// in the socket's backlog until `activate()`. Each connecting peer must run under our own user id;
/// then the installed peer check, if any, sees its credentials; a refused peer is closed and never
/// reaches the incoming-session handler, which runs on the target queue.
///
/// Peer checks run on the shared concurrent pool, never on the I/O thread: verifying a new peer's
/// signature reads and hashes its executable, and the sessions already open go on meanwhile.
///
/// The listener and its sessions keep the target queue's executor, not the SerialQueue object.
class Listener {
public:
    using IncomingSessionHandler = std::function<IncomingSessionRequest::Decision(IncomingSessionRequest&)>;

    /// `evaluator` turns requirement texts given to `nativeHandle()` into peer checks.
    Listener(std::string service, SerialQueue& targetQueue, IncomingSessionHandler handler,
             Limits limits = {}, RequirementEvaluator evaluator = codeSigningRequirementEvaluator());
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    /// Starts accepting connections. Call once; a second call throws RichError(listenerFailed).
    void activate();
    /// Stops accepting; sessions already accepted go on. The socket file is removed when this
    /// listener bound it.
    void cancel();

    /// Installs the peer check. Before `activate()` only; throws RichError(listenerFailed) after.
    void setPeerCheck(PeerCheck check);

    /// Where peer requirements are installed (see NativeListener).
    NativeListener& nativeHandle();

    const std::string& service() const;
    /// The socket's path, whether bound here or passed in by the service manager.
    const std::string& socketPath() const;
    /// True when the socket came from the service manager.
    bool isSocketActivated() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform::xpc
