#pragma once

#include "Platform/Foundation/Error.h"

#include <string>

namespace platform::xpc {

/// The one error type of the IPC layer: what a session's cancellation handler receives and what
/// listener, connection and send operations throw.
class RichError : public Error {
public:
    enum class Kind {
        /// The peer closed its end or went away (exit, crash).
        peerClosed = 1,
        /// The session or listener was cancelled on this side.
        cancelled,
        /// The peer broke the framing rules or a protocol limit; the session was closed.
        protocolViolation,
        /// The peer failed the same-user check or the listener's peer check.
        peerRefused,
        /// The session's outgoing queue is full: the peer does not read fast enough.
        sendQueueFull,
        /// No reply arrived within the time given to `sendSync`.
        replyTimeout,
        /// The service cannot be reached (nothing listens on its socket).
        serviceUnavailable,
        /// The listener could not be created or activated.
        listenerFailed,
        /// The message could not be encoded.
        encodingFailed,
    };

    RichError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }

    std::string description() const override;
    std::string domain() const override { return "platform.xpc"; }
    long code() const override { return static_cast<long>(kind_); }

    static const char* name(Kind kind);

private:
    Kind kind_;
    std::string detail_;
};

} // namespace platform::xpc
