#pragma once

#include "Platform/URLLoading/ServerTrust.h"
#include "Platform/URLLoading/URLRequest.h"
#include "Platform/URLLoading/URLSession.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

class URLSessionWebSocketTask;

/// The messages of a WebSocket task's delegate. They arrive on the URL-loading thread, one at a
/// time; the task drops its delegate once it has completed.
class URLSessionWebSocketDelegate {
public:
    virtual ~URLSessionWebSocketDelegate() = default;

    /// The opening handshake succeeded; `protocol` is the subprotocol the server chose, if any.
    virtual void didOpenWithProtocol(URLSessionWebSocketTask&,
                                     const std::optional<std::string>& /*protocol*/) {}
    /// The task ended: null after a clean close, else why it failed or was cancelled.
    virtual void didCompleteWithError(URLSessionWebSocketTask&, std::exception_ptr /*error*/) {}
    /// Answers the server-trust challenge of the TLS handshake (the standard evaluation has run:
    /// docs/transport.md); the default asks for that evaluation's result.
    virtual std::pair<AuthChallengeDisposition, std::optional<URLCredential>>
    didReceiveChallenge(URLSessionWebSocketTask&, const URLAuthenticationChallenge&) {
        return {AuthChallengeDisposition::performDefaultHandling, std::nullopt};
    }
};

/// One client WebSocket connection of a URL session (RFC 6455 over TLS). Made suspended by
/// `URLSession::webSocketTask`; `resume()` connects, and the delegate hears of the opening, of the
/// TLS challenge and of the end. Every operation may be called from any thread and completes on the
/// URL-loading thread. Only wss URLs are opened; anything else fails the task with
/// `URLError::unsupportedURL`.
///
/// Errors are final: once a read fails or the peer closes, the task has completed before the
/// receive's completion runs (`state()` says so), and every later receive, send or ping fails at
/// once. A reset, broken pipe, end of stream or truncated TLS stream is
/// `URLError::networkConnectionLost`; the texts of transport errors carry the URL without its query.
/// The configuration's `waitsForConnectivity` has no effect here either: a task that cannot connect
/// fails. An abstract interface, so that the connection logic above it can run against a scripted
/// task.
class URLSessionWebSocketTask : public std::enable_shared_from_this<URLSessionWebSocketTask> {
public:
    using State = URLSessionTask::State;

    /// One message: text (its UTF-8 bytes) or binary data.
    struct Message {
        enum class Kind { string, data };
        Kind kind = Kind::data;
        Data bytes;

        static Message string(std::string_view text) {
            return {Kind::string, Data(text.begin(), text.end())};
        }
        static Message data(Data bytes) { return {Kind::data, std::move(bytes)}; }
        std::string text() const { return std::string(bytes.begin(), bytes.end()); }
        friend bool operator==(const Message&, const Message&) = default;
    };

    /// RFC 6455 close codes; a peer may send others, which keep their number.
    enum class CloseCode : int {
        invalid = 0,
        normalClosure = 1000,
        goingAway = 1001,
        protocolError = 1002,
        unsupportedData = 1003,
        noStatusReceived = 1005,
        abnormalClosure = 1006,
        invalidFramePayloadData = 1007,
        policyViolation = 1008,
        messageTooBig = 1009,
        mandatoryExtensionMissing = 1010,
        internalServerError = 1011,
        tlsHandshakeFailure = 1015,
    };

    /// The largest message the task reads before `setMaximumMessageSize`: 1 MiB.
    static constexpr std::int64_t defaultMaximumMessageSize = 1 << 20;

    using ReceiveCompletion = std::function<void(std::optional<Message>, std::exception_ptr)>;
    using Completion = std::function<void(std::exception_ptr)>;

    virtual ~URLSessionWebSocketTask() = default;

    virtual const URLRequest& originalRequest() const = 0;
    virtual State state() const = 0;
    /// The response to the opening handshake, once it arrived (a refused upgrade's too).
    virtual URLResponsePtr response() const = 0;
    /// The code of the close frame the peer sent, or the one the task sent when it was cancelled
    /// with a code; `invalid` (0) while none is set.
    virtual CloseCode closeCode() const = 0;

    /// Set before `resume()`.
    virtual void setDelegate(std::shared_ptr<URLSessionWebSocketDelegate> delegate) = 0;
    /// The largest message a read takes; a larger one closes the connection with 1009 and fails the
    /// read (and the task) with the POSIX error EMSGSIZE. Set before `resume()`; a value below 1
    /// leaves the limit as it is.
    virtual void setMaximumMessageSize(std::int64_t bytes) = 0;
    virtual std::int64_t maximumMessageSize() const = 0;

    /// Connects; later calls do nothing.
    virtual void resume() = 0;
    /// Reads one message; one receive may be outstanding at a time (a second fails at once).
    virtual void receive(ReceiveCompletion completion) = 0;
    /// Sends one message; sends go out in the order they were made. The completion runs once the
    /// message's bytes are written to the socket (or failed); those of messages written to the
    /// socket together run together, in order.
    virtual void send(Message message, Completion completion) = 0;
    /// Sends a ping; `pongReceiveHandler` runs when its pong arrives, or with the error that ended
    /// the wait.
    virtual void sendPing(Completion pongReceiveHandler) = 0;
    /// Closes with `code` and `reason` (the close handshake, bounded in time), then completes the
    /// task with `URLError::cancelled`. Before the connection opened it just ends the attempt.
    virtual void cancel(CloseCode code, std::optional<Data> reason) = 0;
};

} // namespace platform
