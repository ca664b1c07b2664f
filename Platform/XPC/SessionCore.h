#pragma once

#include "Platform/Concurrency/Executor.h"
#include "Platform/XPC/Frame.h"
#include "Platform/XPC/Session.h"

#include <boost/asio/local/stream_protocol.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <span>

namespace platform::xpc::detail {

/// The working part of a Session, shared by the handle, the I/O operations in flight and the work
/// items on the target queue.
///
/// Threads: the socket, the frame reader and `closing_` belong to the I/O thread; the handlers to
/// the target queue once the session has started; everything under `mutex_` to whoever holds it.
class SessionCore : public std::enable_shared_from_this<SessionCore> {
public:
    using Socket = boost::asio::local::stream_protocol::socket;

    SessionCore(Socket socket, SerialExecutor queue, Limits limits, PeerCredentials peer);

    /// Before `start()` only.
    void setHandlers(MessageHandler messageHandler, CancellationHandler cancellationHandler);
    /// Starts reading; deliveries begin.
    void start();

    /// `frame` is `FrameHeader::size` bytes of room for the header, then the payload.
    void send(std::vector<std::uint8_t> frame);
    /// Stops the process when called on the I/O thread (the rule is `Session::sendSync`'s).
    ReceivedMessage sendSync(std::vector<std::uint8_t> frame, std::chrono::milliseconds timeout,
                             std::source_location where);
    /// Ends the session with `reason`, from any thread. The first reason wins.
    void close(RichError reason);
    /// Ends the session on behalf of its owner: deliveries stop at once.
    void cancel();

    const PeerCredentials& peer() const { return peer_; }

private:
    struct Waiter {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<ReceivedMessage> reply;
        std::optional<RichError> error;
    };

    /// What one attempt to write the queued frames came to.
    enum class WriteOutcome { drained, wouldBlock, failed };

    std::uint64_t enqueue(std::vector<std::uint8_t> frame, bool expectsReply, std::uint64_t replyTo,
                          std::shared_ptr<Waiter> waiter);
    /// Writes as much of `outgoing_` as the socket takes now, without waiting; `error` is set when it
    /// fails. Under `mutex_`.
    WriteOutcome writeQueued(int& error);
    /// On the I/O thread: writes the queued frames, waits for room when the socket is full.
    void flush();
    void readMore();
    /// Handles the complete frames read so far and then flushes the sends they caused; false when
    /// a frame broke the protocol (the session is closing).
    bool handleFrames();
    void handleFrame(Frame frame);
    void deliver(const ReceivedMessage& message);
    void finishDelivery();
    void shutDown(const RichError& reason);
    static void fulfil(Waiter& waiter, std::optional<ReceivedMessage> reply, std::optional<RichError> error);

    Socket socket_;
    const int fd_;         // for the writes under mutex_; the socket closes only after closedReason_ is set
    SerialExecutor queue_; // a copy: the session may outlive the SerialQueue object
    const Limits limits_;
    const PeerCredentials peer_;

    // Target queue (after start).
    MessageHandler messageHandler_;
    CancellationHandler cancellationHandler_;

    // I/O thread.
    FrameReader reader_;
    bool closing_ = false;
    bool readingPaused_ = false;

    std::atomic<std::size_t> pendingIncoming_{0};
    std::atomic<bool> cancelledLocally_{false};

    std::mutex mutex_;
    std::deque<std::vector<std::uint8_t>> outgoing_; // whole frames, oldest first
    std::size_t outgoingWritten_ = 0;                // bytes of the front frame already written
    std::size_t outgoingBytes_ = 0;                  // unwritten bytes in outgoing_
    // A flush() is posted or waits for room: frames go to the queue, and that flush writes them
    // all with one gathering call, so messages sent in one turn of the I/O thread leave together.
    bool writeScheduled_ = false;
    std::uint64_t lastSentID_ = 0;
    std::map<std::uint64_t, std::shared_ptr<Waiter>> waiters_;
    std::optional<RichError> closedReason_;
};

} // namespace platform::xpc::detail
