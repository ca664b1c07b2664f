#include "Platform/XPC/Session.h"

#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/XPC/IOThread.h"
#include "Platform/XPC/ServiceSocket.h"
#include "Platform/XPC/SessionCore.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/uio.h>
#include <system_error>
#include <unistd.h>

namespace platform::xpc {

namespace asio = boost::asio;

namespace detail {

namespace {

/// The sessions that sent while the I/O thread handled the reads of one turn (those one wait made
/// ready): each is flushed once, by a handler that the turn's first read posts behind the others,
/// so that the sends of the whole turn to one peer leave in one write. Used only on the I/O thread.
struct FlushBatch {
    bool open = false;
    std::vector<std::shared_ptr<SessionCore>> sessions;
};
thread_local FlushBatch flushBatch;

} // namespace

SessionCore::SessionCore(Socket socket, SerialExecutor queue, Limits limits, PeerCredentials peer)
    : socket_(std::move(socket)), fd_(socket_.native_handle()), queue_(queue), limits_(limits), peer_(peer),
      reader_(limits) {}

void SessionCore::setHandlers(MessageHandler messageHandler, CancellationHandler cancellationHandler) {
    messageHandler_ = std::move(messageHandler);
    cancellationHandler_ = std::move(cancellationHandler);
}

void SessionCore::start() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->readMore(); });
}

std::uint64_t SessionCore::enqueue(std::vector<std::uint8_t> frame, bool expectsReply, std::uint64_t replyTo,
                                   std::shared_ptr<Waiter> waiter) {
    const std::size_t payloadSize = frame.size() - FrameHeader::size;
    if (payloadSize > limits_.maxFrameSize)
        throw RichError(RichError::Kind::encodingFailed,
                        "message of " + std::to_string(payloadSize) + " bytes exceeds the frame limit");
    FrameHeader header;
    header.expectsReply = expectsReply;
    header.replyTo = replyTo;
    // On the I/O thread a frame waits for the flush posted behind the work at hand, so that what
    // one turn of the thread sends to this peer leaves in one write and wakes the peer once.
    // Elsewhere it is written at once, saving a hand-off to the I/O thread.
    const bool onIOThread = ioContext().get_executor().running_in_this_thread();
    std::uint64_t id = 0;
    {
        std::lock_guard guard(mutex_);
        if (closedReason_)
            throw *closedReason_;
        if (outgoingBytes_ + frame.size() > limits_.maxOutgoingBytes)
            throw RichError(RichError::Kind::sendQueueFull,
                            std::to_string(outgoingBytes_) + " bytes already wait for the peer to read");
        id = ++lastSentID_;
        header.messageID = id;
        header.payloadLength = static_cast<std::uint32_t>(payloadSize);
        header.write(frame.data());
        if (waiter)
            waiters_.emplace(id, std::move(waiter));
        outgoingBytes_ += frame.size();
        outgoing_.push_back(std::move(frame));
        if (writeScheduled_)
            return id;
        // What the socket does not take now (or an error) is left to the flush.
        int error = 0;
        if (!onIOThread && writeQueued(error) == WriteOutcome::drained)
            return id;
        writeScheduled_ = true;
    }
    if (onIOThread && flushBatch.open)
        flushBatch.sessions.push_back(shared_from_this());
    else
        asio::post(ioContext(), [self = shared_from_this()] { self->flush(); });
    return id;
}

SessionCore::WriteOutcome SessionCore::writeQueued(int& error) {
    while (!outgoing_.empty()) {
        std::array<iovec, 64> parts{};
        std::size_t count = 0;
        for (auto frame = outgoing_.begin(); frame != outgoing_.end() && count < parts.size(); ++frame) {
            const std::size_t skip = count == 0 ? outgoingWritten_ : 0;
            parts[count++] = {frame->data() + skip, frame->size() - skip};
        }
        msghdr message{};
        message.msg_iov = parts.data();
        message.msg_iovlen = count;
        const ssize_t written = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return WriteOutcome::wouldBlock;
            error = errno;
            return WriteOutcome::failed;
        }
        outgoingBytes_ -= static_cast<std::size_t>(written);
        for (auto left = static_cast<std::size_t>(written); left > 0;) {
            const std::size_t rest = outgoing_.front().size() - outgoingWritten_;
            if (left < rest) {
                outgoingWritten_ += left;
                break;
            }
            left -= rest;
            outgoing_.pop_front();
            outgoingWritten_ = 0;
        }
    }
    return WriteOutcome::drained;
}

void SessionCore::flush() {
    int error = 0;
    WriteOutcome outcome = WriteOutcome::drained;
    {
        std::lock_guard guard(mutex_);
        if (closing_ || closedReason_) {
            outgoing_.clear();
            outgoingWritten_ = 0;
            outgoingBytes_ = 0;
            writeScheduled_ = false;
            return;
        }
        outcome = writeQueued(error);
        if (outcome == WriteOutcome::drained) {
            writeScheduled_ = false;
            return;
        }
    }
    if (outcome == WriteOutcome::failed) {
        close(RichError(RichError::Kind::peerClosed, std::system_category().message(error)));
        return;
    }
    socket_.async_wait(Socket::wait_write, [self = shared_from_this()](boost::system::error_code failure) {
        if (self->closing_)
            return;
        if (failure) {
            self->close(RichError(RichError::Kind::peerClosed, failure.message()));
            return;
        }
        self->flush();
    });
}

void SessionCore::readMore() {
    if (closing_)
        return;
    if (pendingIncoming_.load() >= limits_.maxPendingIncoming) {
        readingPaused_ = true; // finishDelivery() resumes
        return;
    }
    std::span<std::uint8_t> room = reader_.prepare();
    socket_.async_read_some(asio::buffer(room.data(), room.size()), [self = shared_from_this()](
                                                                        boost::system::error_code error,
                                                                        std::size_t count) {
        if (self->closing_)
            return;
        if (error) {
            if (error == asio::error::eof && self->reader_.hasPartialFrame())
                self->close(RichError(RichError::Kind::protocolViolation, "connection ended inside a frame"));
            else if (error == asio::error::eof)
                self->close(RichError(RichError::Kind::peerClosed, "peer closed the session"));
            else
                self->close(RichError(RichError::Kind::peerClosed, error.message()));
            return;
        }
        self->reader_.commit(count);
        const bool violated = !self->handleFrames();
        if (!violated)
            self->readMore();
    });
}

bool SessionCore::handleFrames() {
    // The first read of a turn opens the batch and posts its flush behind the reads the same wait
    // made ready, so that their sends to one peer leave together.
    if (!flushBatch.open) {
        flushBatch.open = true;
        asio::post(ioContext(), [] {
            // A flush sends nothing new, so the list does not grow while it is walked; it keeps its
            // room for the next turn.
            flushBatch.open = false;
            for (const auto& session : flushBatch.sessions)
                session->flush();
            flushBatch.sessions.clear();
        });
    }
    bool intact = true;
    try {
        while (auto frame = reader_.next())
            handleFrame(std::move(*frame));
    } catch (const FramingError& violation) {
        close(RichError(RichError::Kind::protocolViolation, violation.what()));
        intact = false;
    }
    return intact;
}

void SessionCore::handleFrame(Frame frame) {
    const FrameHeader& header = frame.header;
    if (header.replyTo != 0) {
        std::shared_ptr<Waiter> waiter;
        {
            std::lock_guard guard(mutex_);
            if (header.replyTo > lastSentID_)
                throw FramingError("reply to message " + std::to_string(header.replyTo) +
                                   ", which was never sent");
            if (auto it = waiters_.find(header.replyTo); it != waiters_.end()) {
                waiter = std::move(it->second);
                waiters_.erase(it);
            }
        }
        auto tree = payload::parse(frame.payload, limits_);
        // A reply that comes after its sender gave up waiting is dropped.
        if (waiter)
            fulfil(*waiter, ReceivedMessage(std::move(tree), header.messageID, header.expectsReply),
                   std::nullopt);
        return;
    }
    ReceivedMessage message(payload::parse(frame.payload, limits_), header.messageID, header.expectsReply);
    ++pendingIncoming_;
    // A target queue that runs on this thread and is idle handles the message at once, inside this
    // read; any other waits its turn.
    asio::dispatch(queue_, [self = shared_from_this(), message = std::move(message)] {
        self->deliver(message);
        self->finishDelivery();
    });
}

void SessionCore::deliver(const ReceivedMessage& message) {
    if (cancelledLocally_ || !messageHandler_)
        return;
    std::optional<EncodedMessage> reply = messageHandler_(message);
    if (!reply || !message.expectsReply())
        return;
    try {
        enqueue(std::move(*reply).takeFrame(), false, message.messageID(), nullptr);
    } catch (const RichError&) {
        // The session ended or its peer stopped reading; the reply is lost like any send would be.
    }
}

void SessionCore::finishDelivery() {
    if (pendingIncoming_.fetch_sub(1) - 1 != limits_.maxPendingIncoming / 2)
        return;
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        if (self->readingPaused_ && !self->closing_) {
            self->readingPaused_ = false;
            self->readMore();
        }
    });
}

void SessionCore::close(RichError reason) {
    std::map<std::uint64_t, std::shared_ptr<Waiter>> waiters;
    {
        std::lock_guard guard(mutex_);
        if (closedReason_)
            return;
        closedReason_ = reason;
        waiters.swap(waiters_);
    }
    for (auto& [id, waiter] : waiters)
        fulfil(*waiter, std::nullopt, reason);
    asio::post(socket_.get_executor(), [self = shared_from_this(), reason] { self->shutDown(reason); });
}

void SessionCore::cancel() {
    cancelledLocally_ = true;
    close(RichError(RichError::Kind::cancelled, "session cancelled"));
}

void SessionCore::shutDown(const RichError& reason) {
    closing_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(Socket::shutdown_both, ignored);
    socket_.close(ignored);
    // Dispatched from the I/O thread after every message it dispatched, so it runs after them.
    asio::post(queue_, [self = shared_from_this(), reason] {
        CancellationHandler handler = std::move(self->cancellationHandler_);
        self->cancellationHandler_ = nullptr;
        self->messageHandler_ = nullptr; // handlers may hold the session: break the cycle
        if (handler)
            handler(reason);
    });
}

void SessionCore::fulfil(Waiter& waiter, std::optional<ReceivedMessage> reply,
                         std::optional<RichError> error) {
    {
        std::lock_guard guard(waiter.mutex);
        waiter.reply = std::move(reply);
        waiter.error = std::move(error);
    }
    waiter.ready.notify_all();
}

void SessionCore::send(std::vector<std::uint8_t> frame) {
    enqueue(std::move(frame), false, 0, nullptr);
}

ReceivedMessage SessionCore::sendSync(std::vector<std::uint8_t> frame, std::chrono::milliseconds timeout,
                                      std::source_location where) {
    if (ioContext().get_executor().running_in_this_thread()) {
        // The reply could only ever time out, and every other session would stall meanwhile.
        std::fprintf(stderr,
                     "Fatal error: %s:%u: %s called sendSync on the IPC I/O thread, which reads the reply\n",
                     where.file_name(), static_cast<unsigned>(where.line()), where.function_name());
        std::abort();
    }
    auto waiter = std::make_shared<Waiter>();
    std::uint64_t id = enqueue(std::move(frame), true, 0, waiter);
    std::unique_lock lock(waiter->mutex);
    bool done = waiter->ready.wait_for(lock, timeout, [&] { return waiter->reply || waiter->error; });
    if (!done) {
        lock.unlock();
        {
            std::lock_guard guard(mutex_);
            waiters_.erase(id);
        }
        lock.lock(); // the reply may have slipped in meanwhile
        if (!waiter->reply && !waiter->error)
            throw RichError(RichError::Kind::replyTimeout,
                            "no reply within " + std::to_string(timeout.count()) + " ms");
    }
    if (waiter->error)
        throw *waiter->error;
    return *waiter->reply;
}

} // namespace detail

Session::Session(std::shared_ptr<detail::SessionCore> core) : core_(std::move(core)) {}
Session::~Session() = default;

void Session::sendMessage(EncodedMessage message) {
    core_->send(std::move(message).takeFrame());
}

ReceivedMessage Session::sendSyncMessage(EncodedMessage message, std::chrono::milliseconds timeout,
                                         std::source_location where) {
    return core_->sendSync(std::move(message).takeFrame(), timeout, where);
}

void Session::cancel() {
    core_->cancel();
}

const PeerCredentials& Session::peer() const {
    return core_->peer();
}

Connection::Connection(const std::string& service, SerialQueue& targetQueue, MessageHandler messageHandler,
                       CancellationHandler cancellationHandler, Limits limits) {
    int fd = serviceSocket::connect(serviceSocket::path(service));
    detail::SessionCore::Socket socket(detail::ioContext());
    boost::system::error_code error;
    socket.assign(asio::local::stream_protocol(), fd, error);
    if (error) {
        ::close(fd);
        throw RichError(RichError::Kind::serviceUnavailable, error.message());
    }
    PeerCredentials peer = serviceSocket::peerCredentials(fd);
    auto core =
        std::make_shared<detail::SessionCore>(std::move(socket), targetQueue.executor(), limits, peer);
    core->setHandlers(std::move(messageHandler), std::move(cancellationHandler));
    core->start();
    session_ = std::make_shared<Session>(std::move(core));
}

Connection::~Connection() {
    session_->cancel();
}

} // namespace platform::xpc
