#pragma once

#include "Platform/XPC/Limits.h"
#include "Platform/XPC/PayloadCoding.h"
#include "Platform/XPC/PeerCredentials.h"
#include "Platform/XPC/RichError.h"

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace platform {
class SerialQueue;
}

namespace platform::xpc {

namespace detail {
class SessionCore;
}

/// A message as it arrived: its payload already read into a coding tree, ready to be decoded as
/// one type after another.
class ReceivedMessage {
public:
    ReceivedMessage(std::shared_ptr<const coding::Value> tree, std::uint64_t messageID, bool expectsReply)
        : tree_(std::move(tree)), messageID_(messageID), expectsReply_(expectsReply) {}

    /// Decodes the message as `T`; throws coding::DecodingError when it is not a `T`. A payload
    /// that was not a valid tree decodes as nothing: every decode throws.
    template <typename T>
    T decode() const {
        if (!tree_)
            payload::throwNotATree();
        return payload::decode<T>(*tree_);
    }

    /// The payload's tree; null when the payload was not a valid tree.
    const coding::Value* tree() const { return tree_.get(); }
    std::uint64_t messageID() const { return messageID_; }
    bool expectsReply() const { return expectsReply_; }

private:
    std::shared_ptr<const coding::Value> tree_;
    std::uint64_t messageID_;
    bool expectsReply_;
};

/// An outgoing message, encoded: what a message handler returns as its reply. The payload is
/// coded behind room for its frame header, so that sending it copies nothing.
class EncodedMessage {
public:
    template <typename T>
    requires(!std::same_as<std::remove_cvref_t<T>, EncodedMessage>) EncodedMessage(const T& value)
        : frame_(payload::encodeFramed(value)) {}

    /// Raw payload bytes, sent as they are (tests and benchmarks).
    static EncodedMessage fromPayload(std::span<const std::uint8_t> bytes) {
        EncodedMessage message;
        message.frame_.resize(FrameHeader::size);
        message.frame_.insert(message.frame_.end(), bytes.begin(), bytes.end());
        return message;
    }

    std::span<const std::uint8_t> payload() const {
        return std::span<const std::uint8_t>(frame_).subspan(FrameHeader::size);
    }
    /// The header's room followed by the payload; the message is empty afterwards.
    std::vector<std::uint8_t> takeFrame() && { return std::move(frame_); }

private:
    EncodedMessage() = default;
    std::vector<std::uint8_t> frame_;
};

/// Handles one received message; the result, when present, is the reply (sent only when the
/// message expects one). Must not throw: a message it cannot use is simply not answered.
using MessageHandler = std::function<std::optional<EncodedMessage>(const ReceivedMessage&)>;
/// Runs once when the session ends, with the reason.
using CancellationHandler = std::function<void(const RichError&)>;

/// One conversation over a connected socket, on either end. Messages and the cancellation are
/// delivered on the target queue (one at a time, in arrival order, cancellation last and exactly
/// once); socket I/O runs on the layer's own I/O thread, so a slow handler or peer never blocks
/// another session. Thread-safe: `send`, `sendSync` and `cancel` may be called from any thread but
/// one (see `sendSync`).
class Session {
public:
    explicit Session(std::shared_ptr<detail::SessionCore> core);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    /// Queues one message without waiting for a reply. Throws RichError: `cancelled` or
    /// `peerClosed` when the session has ended, `sendQueueFull` when the peer does not read and
    /// the session's outgoing limit is reached, `encodingFailed` when `value` cannot be encoded.
    template <typename T>
    void send(const T& value) {
        sendMessage(EncodedMessage(value));
    }
    void sendMessage(EncodedMessage message);

    /// Sends a message that expects a reply and waits for it at most `timeout`. Throws RichError
    /// (`replyTimeout`, or why the session ended) besides the errors of `send`.
    ///
    /// The threading rule: any thread may wait here, the target queue included (it then waits, as
    /// any caller does), except the layer's I/O thread, which is the thread that would read the reply
    /// and serve every other session meanwhile. A call there, directly or from a queue that targets
    /// `ioExecutor()`, stops the process with a message naming the caller.
    template <typename T>
    ReceivedMessage sendSync(const T& value, std::chrono::milliseconds timeout,
                             std::source_location where = std::source_location::current()) {
        return sendSyncMessage(EncodedMessage(value), timeout, where);
    }
    ReceivedMessage sendSyncMessage(EncodedMessage message, std::chrono::milliseconds timeout,
                                    std::source_location where = std::source_location::current());

    /// Ends the session: no more messages are delivered, the cancellation handler runs once.
    void cancel();

    /// The peer as the kernel reported it when the connection was made.
    const PeerCredentials& peer() const;

private:
    std::shared_ptr<detail::SessionCore> core_;
};

/// A client's session with a service, by service name (the socket at `$XDG_RUNTIME_DIR/<service>`).
/// Destroying the connection cancels it.
class Connection {
public:
    /// Connects at once; throws RichError(serviceUnavailable) when nobody listens.
    Connection(const std::string& service, SerialQueue& targetQueue, MessageHandler messageHandler = {},
               CancellationHandler cancellationHandler = {}, Limits limits = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    template <typename T>
    void send(const T& value) {
        session_->send(value);
    }
    /// `Session::sendSync`, under its threading rule.
    template <typename T>
    ReceivedMessage sendSync(const T& value, std::chrono::milliseconds timeout,
                             std::source_location where = std::source_location::current()) {
        return session_->sendSync(value, timeout, where);
    }
    void cancel() { session_->cancel(); }

    Session& session() { return *session_; }

private:
    std::shared_ptr<Session> session_;
};

} // namespace platform::xpc
