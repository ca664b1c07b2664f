/*
 * Accepts connections on a local stream socket and turns admitted peers into sessions. A
 * connection passes from acceptNext() to admit() on the I/O thread, through the concurrent pool if
 * a peer check is installed, then to open(), which posts to the target queue where the
 * incoming-session handler decides. The posted steps hold the shared State, so it outlives the
 * Listener while work is pending. The cancelled flag is tested again at later steps because
 * cancel() may run while a connection is between threads.
 */
#include "Platform/XPC/Listener.h"

#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/XPC/IOThread.h"
#include "Platform/XPC/ServiceSocket.h"
#include "Platform/XPC/SessionCore.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::xpc {

namespace asio = boost::asio;
using Protocol = asio::local::stream_protocol;

struct Listener::State : std::enable_shared_from_this<State> {
    State(std::string service, SerialExecutor queue, IncomingSessionHandler handler, Limits limits,
          RequirementEvaluator evaluator)
        : service(std::move(service)), queue(queue), handler(std::move(handler)), limits(limits),
          native(std::move(evaluator)) {}

    const std::string service;
    std::string path;
    SerialExecutor queue;
    IncomingSessionHandler handler;
    const Limits limits;
    NativeListener native;
    Protocol::acceptor acceptor{detail::ioContext()};
    asio::steady_timer retry{detail::ioContext()};
    bool socketActivated = false;
    bool boundHere = false;
    // Device and inode of the socket file as bound here, compared in cancel() before the file is
    // removed.
    struct stat bound {};
    // Guards `activated`, so that of two concurrent activate() calls only one succeeds.
    std::mutex mutex;
    bool activated = false;
    std::atomic<bool> cancelled{false};

    void acceptNext();
    void admit(Protocol::socket socket);
    void open(Protocol::socket socket, const PeerCredentials& peer);
};

void Listener::State::acceptNext() {
    acceptor.async_accept(
        [self = shared_from_this()](boost::system::error_code error, Protocol::socket socket) {
            // Closing the acceptor completes a pending accept with operation_aborted, and
            // returning ends the chain and drops its hold on State. The flag also covers an accept
            // started after the close, which fails with a different error and would otherwise be
            // retried.
            if (self->cancelled || error == asio::error::operation_aborted)
                return;
            if (error) {
                // Out of descriptors or buffers: wait a little instead of spinning on the error.
                self->retry.expires_after(std::chrono::milliseconds(100));
                self->retry.async_wait([self](boost::system::error_code waitError) {
                    if (!waitError && !self->cancelled)
                        self->acceptNext();
                });
                return;
            }
            self->admit(std::move(socket));
            // The next accept starts without waiting for this peer's check to finish.
            self->acceptNext();
        });
}

void Listener::State::admit(Protocol::socket socket) {
    PeerCredentials peer;
    try {
        peer = serviceSocket::peerCredentials(socket.native_handle());
    } catch (const RichError&) {
        // The socket is a by-value parameter, so returning closes the connection.
        return;
    }
    if (peer.uid != ::geteuid())
        return; // closed with the socket
    // Without an installed check, the matching user id alone admits the peer.
    PeerCheck check = native.peerCheck();
    if (!check) {
        open(std::move(socket), peer);
        return;
    }
    // The check may read and verify the peer's executable; on the pool it holds up no other session.
    asio::post(concurrentExecutor(), [self = shared_from_this(), socket = std::move(socket), peer,
                                      check = std::move(check)]() mutable {
        bool admitted = false;
        try {
            admitted = check(peer);
        } catch (...) {
            admitted = false; // a check that cannot decide refuses
        }
        // Back to the I/O thread, which owns the socket, to open the session or close the socket.
        asio::post(detail::ioContext(), [self, socket = std::move(socket), peer, admitted]() mutable {
            // When the session is not opened, the socket closes as this work item is destroyed.
            if (admitted && !self->cancelled)
                self->open(std::move(socket), peer);
        });
    });
}

void Listener::State::open(Protocol::socket socket, const PeerCredentials& peer) {
    auto core = std::make_shared<detail::SessionCore>(std::move(socket), queue, limits, peer);
    asio::post(queue, [self = shared_from_this(), core, peer] {
        // The listener may have been cancelled while this item waited in the queue.
        if (self->cancelled) {
            core->close(RichError(RichError::Kind::cancelled, "listener cancelled"));
            return;
        }
        IncomingSessionRequest request(std::make_shared<Session>(core), core, peer);
        self->handler(request);
        // The handler's return value is ignored: accepted_, which only accept() sets, decides.
        // Starting the core here means its handlers are in place before reading begins.
        if (request.accepted_)
            core->start();
        else
            core->close(RichError(RichError::Kind::peerRefused, "session rejected"));
    });
}

std::pair<IncomingSessionRequest::Decision, std::shared_ptr<Session>>
IncomingSessionRequest::accept(MessageHandler messageHandler, CancellationHandler cancellationHandler) {
    // accept() and reject() both set decided_, so a second decision throws whichever came first.
    if (decided_)
        throw std::logic_error("incoming session request decided twice");
    decided_ = accepted_ = true;
    core_->setHandlers(std::move(messageHandler), std::move(cancellationHandler));
    return {Decision::accepted, session_};
}

IncomingSessionRequest::Decision IncomingSessionRequest::reject(std::string) {
    if (decided_)
        throw std::logic_error("incoming session request decided twice");
    decided_ = true;
    return Decision::rejected;
}

Listener::Listener(std::string service, SerialQueue& targetQueue, IncomingSessionHandler handler,
                   Limits limits, RequirementEvaluator evaluator)
    : state_(std::make_shared<State>(std::move(service), targetQueue.executor(), std::move(handler), limits,
                                     std::move(evaluator))) {
    State& s = *state_;
    s.path = serviceSocket::path(s.service);
    int fd = serviceSocket::takeActivated(s.service);
    // A negative descriptor means no socket was passed in, so the path is bound here instead.
    s.socketActivated = fd >= 0;
    if (!s.socketActivated) {
        fd = serviceSocket::bindListening(s.path);
        // If stat fails, boundHere stays false and cancel() leaves the file in place.
        s.boundHere = ::stat(s.path.c_str(), &s.bound) == 0;
    }
    boost::system::error_code error;
    s.acceptor.assign(Protocol(), fd, error);
    // A failed assign has not taken over the descriptor, so it must be closed by hand.
    if (error) {
        ::close(fd);
        throw RichError(RichError::Kind::listenerFailed,
                        "cannot use the listening socket: " + error.message());
    }
}

Listener::~Listener() {
    cancel();
}

void Listener::activate() {
    {
        std::lock_guard guard(state_->mutex);
        if (state_->activated || state_->cancelled)
            throw RichError(RichError::Kind::listenerFailed, "listener already activated or cancelled");
        state_->activated = true;
    }
    // Frozen before the first accept is posted, so the check cannot change once a peer may be
    // tested against it.
    state_->native.freeze();
    asio::post(detail::ioContext(), [state = state_] { state->acceptNext(); });
}

void Listener::cancel() {
    // The exchange lets one caller do the teardown; the destructor's call after an explicit
    // cancel() returns at once.
    if (state_->cancelled.exchange(true))
        return;
    if (state_->boundHere) {
        // Remove the file only while it is still the socket this listener bound.
        struct stat now {};
        if (::lstat(state_->path.c_str(), &now) == 0 && now.st_ino == state_->bound.st_ino &&
            now.st_dev == state_->bound.st_dev)
            ::unlink(state_->path.c_str());
    }
    // The acceptor and timer are used on the I/O thread, so they are shut down there. The captured
    // state keeps them alive until then, even when the destructor made this call.
    asio::post(detail::ioContext(), [state = state_] {
        boost::system::error_code ignored;
        state->acceptor.close(ignored);
        state->retry.cancel();
    });
}

void Listener::setPeerCheck(PeerCheck check) {
    // Only EBUSY and EINVAL can come back as failures here, so anything but EBUSY means the check
    // was empty.
    if (int result = state_->native.setPeerCheck(std::move(check)); result != 0)
        throw RichError(RichError::Kind::listenerFailed,
                        result == EBUSY ? "peer check set after activation" : "empty peer check");
}

NativeListener& Listener::nativeHandle() {
    return state_->native;
}
const std::string& Listener::service() const {
    return state_->service;
}
const std::string& Listener::socketPath() const {
    return state_->path;
}
bool Listener::isSocketActivated() const {
    return state_->socketActivated;
}

} // namespace platform::xpc
