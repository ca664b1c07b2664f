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

    void send(const std::vector<std::uint8_t>& payload);
    ReceivedMessage sendSync(const std::vector<std::uint8_t>& payload, std::chrono::milliseconds timeout);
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

    std::uint64_t enqueue(const std::vector<std::uint8_t>& payload, bool expectsReply, std::uint64_t replyTo,
                          std::shared_ptr<Waiter> waiter);
    void writeMore();
    void readMore();
    void handleFrame(Frame frame);
    void deliver(const ReceivedMessage& message);
    void finishDelivery();
    void shutDown(const RichError& reason);
    static void fulfil(Waiter& waiter, std::optional<ReceivedMessage> reply, std::optional<RichError> error);

    Socket socket_;
    const int fd_; // for the direct write of enqueue(); the socket closes only after closedReason_ is set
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
    std::deque<std::vector<std::uint8_t>> outgoing_;
    std::size_t outgoingBytes_ = 0;
    std::size_t writingCount_ = 0; // frames at the front of outgoing_ that a write in flight uses
    bool writeScheduled_ = false;
    std::uint64_t lastSentID_ = 0;
    std::map<std::uint64_t, std::shared_ptr<Waiter>> waiters_;
    std::optional<RichError> closedReason_;
};

} // namespace platform::xpc::detail
