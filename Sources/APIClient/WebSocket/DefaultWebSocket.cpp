/*
 * Runs one client WebSocket connection as a state machine on a serial queue. A stream call parks
 * an Opening, start makes a session and task and enters Started, and the task's open callback
 * moves to Streaming, which wakes the caller and starts the ping and receive loops. Messages go
 * straight from the task's thread to the sequence. Errors, close codes, completion and stop go
 * through the queue, which alone touches the state and returns it to Idle. Leaving Started or
 * Streaming wakes the parked call or ends the sequence, so no caller is left waiting.
 */
#include "APIClient/WebSocket/DefaultWebSocket.h"

#include "APIClient/Client/BaseAPI.h"
#include "CoreToolbelt/UnfairLock.h"
#include "Flagpole/FlagKeys.h"
#include "VTRStatsig/StatsigFeatureFlagService.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Suspension.h"
#include "Platform/Foundation/CancellationError.h"
#include "Platform/URLLoading/FailingURLResponseError.h"

#include <boost/asio/defer.hpp>

#include <chrono>

namespace vtr {

using platform::Data;
using platform::URLRequest;

// MARK: - Delegate

void WebSocketDelegate::didOpenWithProtocol(Task& task, const std::optional<std::string>&) {
    // The closure posts its work to the connection's queue and runs later, so it needs an owning
    // pointer instead of the reference it is called with.
    didOpen_(task.shared_from_this());
}

void WebSocketDelegate::didCompleteWithError(Task& task, std::exception_ptr error) {
    didComplete_(task.shared_from_this(), std::move(error));
}

std::pair<platform::AuthChallengeDisposition, std::optional<platform::URLCredential>>
WebSocketDelegate::didReceiveChallenge(Task&, const platform::URLAuthenticationChallenge& challenge) {
    auto answer = certificatePinningDelegate_->answerChallenge(challenge);
    if (answer.first == platform::AuthChallengeDisposition::cancelAuthenticationChallenge) {
        // The name is optional: a challenge cancelled without a recorded root publishes nothing,
        // and the answer is the same either way.
        if (auto name = certificatePinningDelegate_->authenticationChallengeFailedRootCertificateName()) {
            platform::MainQueue::shared().dispatch(
                [name = std::move(*name)] { CertificatePinning::publishFailedCertificateName(name); });
        }
    }
    return answer;
}

// MARK: - Message size

std::int64_t catchupPayloadLimitBytes() {
    // The config object is built once, at the first call; only its value is looked up again at
    // each call.
    static const StatsigRemoteConfig config("pubsub-service-catchup-config", true);
    // A configured 1,048,576 is returned as it is, while 0 or -1 falls through to the default
    // 5,242,880.
    const auto configured =
        config.value<std::int64_t>("catchup_payload_limit_bytes", defaultCatchupPayloadLimitBytes);
    // Zero or less would read as no bound at all.
    return configured > 0 ? configured : defaultCatchupPayloadLimitBytes;
}

// MARK: - Connection

// One suspended `stream(_:)` call: what it ends with, and how to wake it (once).
struct DefaultWebSocketBase::Opening {
    // Empty until the coroutine has suspended, because the Opening is made before there is
    // anything to wake. It must be set before resume runs.
    std::optional<platform::Resumption> resumption;
    // Exactly one of sequence and error is set when the call wakes: a sequence for an opened
    // connection, an error for every other outcome.
    std::shared_ptr<Sequence> sequence;
    std::exception_ptr error;

    // Both results are stored before the wake-up, since the coroutine may run on another thread at
    // once and reads them without a lock.
    void resume(std::shared_ptr<Sequence> opened, std::exception_ptr failure) {
        sequence = std::move(opened);
        error = std::move(failure);
        resumption->resume();
    }
};

namespace {

// Uses the aliasing constructor with an empty owner: the pointer is not null, so it passes the
// check for a missing clock, but there is no reference count and nothing is ever deleted.
std::shared_ptr<platform::Clock> continuousClock() {
    // Not owned: the continuous clock lives as long as the process.
    return std::shared_ptr<platform::Clock>(std::shared_ptr<platform::Clock>(),
                                            &platform::Clock::continuous());
}

// Fills in only what the caller left empty, so a test can replace one dependency and keep the
// rest. After this the members are called without null checks.
DefaultWebSocketBase::Dependencies withDefaults(DefaultWebSocketBase::Dependencies dependencies) {
    if (!dependencies.makeTask) {
        dependencies.makeTask = [](const platform::URLSessionConfiguration& configuration,
                                   const URLRequest& request) {
            // The session is returned with its task so that the state can hold both for as long as
            // the connection lasts.
            auto session = platform::URLSession::make(configuration);
            auto task = session->webSocketTask(request);
            return std::make_pair(std::move(session), std::move(task));
        };
    }
    if (!dependencies.clock) {
        dependencies.clock = continuousClock();
    }
    if (!dependencies.certificatePinning) {
        dependencies.certificatePinning = BaseAPI::certificatePinning();
    }
    if (!dependencies.maximumMessageSize) {
        dependencies.maximumMessageSize = &catchupPayloadLimitBytes;
    }
    return dependencies;
}

std::exception_ptr cancellationError() {
    return std::make_exception_ptr(platform::CancellationError());
}

} // namespace

// certificatePinning_ is read from dependencies_ after the defaults are in, which relies on
// dependencies_ being declared first in the class. Swapping the two declarations would read an
// unconstructed member.
DefaultWebSocketBase::DefaultWebSocketBase(Log log, platform::URLSessionConfiguration configuration,
                                           platform::Duration pingInterval, Dependencies dependencies)
    : log_(std::move(log)), configuration_(std::move(configuration)), pingInterval_(pingInterval),
      dependencies_(withDefaults(std::move(dependencies))),
      certificatePinning_(dependencies_.certificatePinning), queue_("com.veltra.APIClient.DefaultWebSocket") {
}

DefaultWebSocketBase::~DefaultWebSocketBase() {
    // The last holder is gone: what `stop()` does, without touching the state any more.
    if (auto* started = std::get_if<Started>(&state_)) {
        started->task->cancel(CloseCode::normalClosure, std::nullopt);
        // Once woken, openSequence reads only the shared Opening and not this object, so the call
        // can still end while the connection is being destroyed.
        started->continuation->resume(nullptr, cancellationError());
    } else if (auto* streaming = std::get_if<Streaming>(&state_)) {
        streaming->task->cancel(CloseCode::normalClosure, std::nullopt);
        streaming->stream->ended.store(true);
        streaming->pingTask.cancel();
        streaming->stream->finish(cancellationError());
    }
}

// A sync onto a serial queue from that same queue would wait for itself, so a caller already on it
// reads the field directly.
std::shared_ptr<WebSocketDelegate> DefaultWebSocketBase::delegate() const {
    return queue_.isCurrent() ? delegate_ : queue_.sync([this] { return delegate_; });
}

platform::Awaitable<std::shared_ptr<DefaultWebSocketBase::Sequence>>
DefaultWebSocketBase::openSequence(URLRequest request) {
    auto opening = std::make_shared<Opening>();
    std::weak_ptr<DefaultWebSocketBase> weakSelf = weak_from_this();
    auto park = [self = shared_from_this(), request = std::move(request),
                 opening](const platform::Resumption& r) {
        // Stored before the dispatch: start may fail at once on the queue's thread, and its resume
        // dereferences this value.
        opening->resumption = r;
        self->queue_.dispatch([self, request, opening] { self->start(request, opening); });
    };
    // The caller's cancellation closes the task of this call, if it is still the one starting; the
    // completion that follows ends the call.
    std::function<void(const platform::Resumption&)> onCancel = [weakSelf,
                                                                 opening](const platform::Resumption&) {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        // The handler may run on any thread, so the state is looked at in a queue turn. Comparing
        // the Opening keeps a late cancellation from hitting a later connection: if call A was
        // stopped and call B is starting, A's handler finds B's Opening and does nothing.
        self->queue_.dispatch([weakSelf, opening] {
            auto self = weakSelf.lock();
            auto* started = self ? std::get_if<Started>(&self->state_) : nullptr;
            if (started && started->continuation == opening) {
                started->task->cancel(CloseCode::normalClosure, std::nullopt);
            }
        });
    };
    co_await platform::suspend(std::move(park), std::move(onCancel));
    if (opening->error) {
        std::rethrow_exception(opening->error);
    }
    co_return opening->sequence;
}

// Runs on the queue. Both refusals come before anything is created or changed, so a rejected call
// leaves a running connection, or the idle state, as it was.
void DefaultWebSocketBase::start(URLRequest request, std::shared_ptr<Opening> opening) {
    if (!std::holds_alternative<Idle>(state_)) {
        return opening->resume(nullptr, std::make_exception_ptr(WebSocketError::alreadyStarted()));
    }
    if (!request.url) {
        return opening->resume(nullptr, std::make_exception_ptr(WebSocketError::invalidRequest()));
    }
    if (!delegate_) {
        // The callbacks capture the executor by value and the connection weakly, so they can be
        // posted even after the connection is gone; the work item then finds nothing to lock and
        // does nothing.
        const auto executor = queue_.executor();
        std::weak_ptr<DefaultWebSocketBase> weakSelf = weak_from_this();
        delegate_ = std::make_shared<WebSocketDelegate>(
            std::make_shared<CertificatePinningSessionTaskDelegate>(certificatePinning_, nullptr),
            [executor, weakSelf](std::shared_ptr<Task> task) {
                boost::asio::post(executor, [weakSelf, task = std::move(task)] {
                    if (auto self = weakSelf.lock()) {
                        self->handleDidOpen(task);
                    }
                });
            },
            [executor, weakSelf](std::shared_ptr<Task> task, std::exception_ptr error) {
                boost::asio::post(executor, [weakSelf, task = std::move(task), error = std::move(error)] {
                    if (auto self = weakSelf.lock()) {
                        self->handleDidComplete(task, error);
                    }
                });
            });
    }
    auto [session, task] = dependencies_.makeTask(configuration_, request);
    task->setDelegate(delegate_);
    task->setMaximumMessageSize(dependencies_.maximumMessageSize());
    // The state is set before the task is resumed. The callbacks are posted to this same serial
    // queue, so the opening is handled only after this turn, when Started already names the task.
    state_ = Started{std::move(session), task, std::move(opening)};
    task->resume();
}

void DefaultWebSocketBase::reportUnexpectedTask() const {
    log_.assertionFailure("Received callback for unexpected task, this is programmer error");
}

void DefaultWebSocketBase::handleDidOpen(const std::shared_ptr<Task>& task) {
    if (auto* started = std::get_if<Started>(&state_)) {
        if (started->task != task) {
            return reportUnexpectedTask();
        }
        // Moved into a by-value parameter because startStreaming overwrites state_, which destroys
        // the object that started points into.
        return startStreaming(std::move(*started));
    }
    if (auto* streaming = std::get_if<Streaming>(&state_)) {
        if (streaming->task != task) {
            log_.warn("didOpen for unexpected task while already streaming; closing.");
            task->cancel(CloseCode::policyViolation, std::nullopt);
        }
        return;
    }
    // Reached when stop() ran after the handshake finished but before this turn. Nobody waits for
    // this task any more, so it is closed here.
    log_.warn("Ignoring didOpen for cancelled connection; closing stale task.");
    task->cancel(CloseCode::normalClosure, std::nullopt);
}

void DefaultWebSocketBase::startStreaming(Started started) {
    auto sequence = makeSequence();
    sequence->task = started.task;
    // Held weakly because the task's pending receive handler owns the sequence; a strong pointer
    // would make task and sequence keep each other alive.
    std::weak_ptr<Task> weakTask = started.task;
    sequence->setOnTermination([weakTask] {
        if (auto task = weakTask.lock()) {
            task->cancel(CloseCode::normalClosure, std::nullopt);
        }
    });
    auto pingTask = platform::Task<void>::spawn([task = started.task, interval = pingInterval_,
                                                 clock = dependencies_.clock]() -> platform::Awaitable<void> {
        return pingLoop(task, interval, clock);
    });
    auto opening = std::move(started.continuation);
    state_ = Streaming{std::move(started.session), started.task, std::move(pingTask), sequence};
    // The state is already Streaming when the caller wakes, so a send made right away finds the
    // open connection.
    opening->resume(sequence, nullptr);
    startReceive(started.task, sequence);
}

// The parameters are taken by value, so the coroutine's frame owns them and outlives the lambda
// that started it. The first ping goes out after one full interval, not at the opening.
platform::Awaitable<void> DefaultWebSocketBase::pingLoop(std::shared_ptr<Task> task,
                                                         platform::Duration interval,
                                                         std::shared_ptr<platform::Clock> clock) {
    const auto step = std::chrono::duration_cast<platform::Clock::Duration>(interval.toChrono());
    // Set while a pong is awaited; swapped, never read alone, by the loop and the pong handler.
    OSAllocatedUnfairLock<bool> awaitingPong(false);
    for (;;) {
        try {
            co_await platform::sleepUntil(clock->now() + step, *clock);
        } catch (const platform::CancellationError&) {
            co_return;
        }
        // Cancellation can arrive just after the sleep has finished normally; this check keeps a
        // ping from being sent on a connection that has ended.
        if (co_await platform::isCancelled()) {
            co_return;
        }
        // The swap returns the earlier value. With a 30 s interval, a ping goes out at 30 s; if
        // its pong comes at 70 s, the turn at 60 s sends nothing and the next ping goes out at 90
        // s. A failed ping clears the flag too, as the handler ignores its error.
        if (!awaitingPong.updateValue(true)) {
            task->sendPing([awaitingPong](std::exception_ptr) { awaitingPong.updateValue(false); });
        }
    }
}

void DefaultWebSocketBase::startReceive(const std::shared_ptr<Task>& task,
                                        const std::shared_ptr<Sequence>& sequence) {
    std::weak_ptr<DefaultWebSocketBase> weakSelf = weak_from_this();
    // Each receive delivers one result, so the handler has to ask for the next one. It holds the
    // connection weakly: a waiting receive does not keep an abandoned connection alive.
    task->receive([weakSelf, task, sequence](std::optional<Task::Message> message, std::exception_ptr error) {
        if (auto self = weakSelf.lock()) {
            self->received(task, sequence, std::move(message), std::move(error));
        }
    });
}

void DefaultWebSocketBase::received(const std::shared_ptr<Task>& task,
                                    const std::shared_ptr<Sequence>& sequence,
                                    std::optional<Task::Message> message, std::exception_ptr error) {
    if (message) {
        // A message of a connection that has ended is not delivered.
        if (sequence->ended.load()) {
            return;
        }
        // One undecodable message is logged and skipped; the loop goes on below as after a good
        // one.
        try {
            sequence->yield(std::move(message->bytes));
        } catch (...) {
            log_.info("Encountered error when trying to decode " + elementTypeName() + ", continuing",
                      {.error = LoggedError(std::current_exception())});
        }
        // Without a close code the next receive starts from this thread. With one, the last
        // message has been delivered and the queue turn below ends the connection.
        if (task->closeCode() == CloseCode::invalid) {
            return startReceive(task, sequence);
        }
    }
    std::weak_ptr<DefaultWebSocketBase> weakSelf = weak_from_this();
    queue_.dispatch([weakSelf, task, error = std::move(error)] {
        if (auto self = weakSelf.lock()) {
            self->receiveEnded(task, error);
        }
    });
}

void DefaultWebSocketBase::receiveEnded(const std::shared_ptr<Task>& task, std::exception_ptr error) {
    auto* streaming = std::get_if<Streaming>(&state_);
    // A result of an earlier connection's task is not this connection's.
    if (!streaming || streaming->task != task) {
        return;
    }
    if (error) {
        log_.info("Encountered error when trying to decode " + elementTypeName() + ", continuing",
                  {.error = LoggedError(error)});
    }
    const auto closeCode = task->closeCode();
    // No close code means the connection may go on: an error on a task that has not completed is
    // logged and reading continues.
    if (closeCode == CloseCode::invalid) {
        // A task's read errors are final: its completion, which follows, ends the sequence.
        if (error && task->state() == Task::State::completed) {
            return;
        }
        return startReceive(task, streaming->stream);
    }
    // Any close code ends the sequence with an error, even a normal one: 1000 gives closed(1000),
    // not a plain end.
    auto ended = std::move(*streaming);
    endStreaming(std::move(ended),
                 std::make_exception_ptr(WebSocketError::closed(static_cast<int>(closeCode))));
}

// Leaves `Streaming`: the sequence ends with `error` (normally when null), the ping loop stops.
void DefaultWebSocketBase::endStreaming(Streaming ended, std::exception_ptr error) {
    // Idle comes first, so that a consumer woken by finish can open a new connection. The by-value
    // parameter keeps session and task alive until this function returns.
    state_ = Idle{};
    ended.stream->ended.store(true);
    ended.pingTask.cancel();
    ended.stream->finish(std::move(error));
}

// Handles the task's final callback. While starting, it fails the parked call; while streaming, it
// ends the sequence, normally if there is no error. When idle, as after stop(), there is nothing
// left to end.
void DefaultWebSocketBase::handleDidComplete(const std::shared_ptr<Task>& task, std::exception_ptr error) {
    if (auto* started = std::get_if<Started>(&state_)) {
        if (started->task != task) {
            return reportUnexpectedTask();
        }
        auto failure = error ? error : cancellationError();
        if (auto response = task->response()) {
            try {
                // Rethrowing is how the concrete type behind the exception pointer is found. Only
                // a platform::Error is wrapped with the server's response; other exceptions are
                // passed on as they are.
                std::rethrow_exception(failure);
            } catch (const platform::Error& reported) {
                failure =
                    std::make_exception_ptr(platform::FailingURLResponseError(reported, std::move(response)));
            } catch (...) {
            }
        }
        // Taken out before the assignment to state_ destroys Started and its pointer to the
        // Opening.
        auto opening = std::move(started->continuation);
        state_ = Idle{};
        return opening->resume(nullptr, std::move(failure));
    }
    if (auto* streaming = std::get_if<Streaming>(&state_)) {
        if (streaming->task != task) {
            return reportUnexpectedTask();
        }
        auto ended = std::move(*streaming);
        endStreaming(std::move(ended), std::move(error));
    }
}

// Ends the caller's side at once, without waiting for the cancelled task to complete. The state is
// Idle before anyone is woken, and calling this when already idle does nothing.
void DefaultWebSocketBase::stopOnQueue() {
    if (auto* started = std::get_if<Started>(&state_)) {
        auto ended = std::move(*started);
        state_ = Idle{};
        ended.task->cancel(CloseCode::normalClosure, std::nullopt);
        ended.continuation->resume(nullptr, cancellationError());
    } else if (auto* streaming = std::get_if<Streaming>(&state_)) {
        auto ended = std::move(*streaming);
        ended.task->cancel(CloseCode::normalClosure, std::nullopt);
        endStreaming(std::move(ended), cancellationError());
    }
}

platform::Awaitable<void> DefaultWebSocketBase::stop() {
    // The strong reference keeps the connection alive until the queue turn has run, even if the
    // caller drops its own. The caller is woken after the state has changed, so it can start again
    // directly.
    auto park = [self = shared_from_this()](const platform::Resumption& r) {
        self->queue_.dispatch([self, r] {
            self->stopOnQueue();
            r.resume();
        });
    };
    co_await platform::suspend(std::move(park), nullptr);
}

platform::Awaitable<void> DefaultWebSocketBase::send(Task::Message message) {
    // Written by the send's completion before it wakes this coroutine, whose frame the resumption
    // keeps alive until then.
    std::exception_ptr failure;
    auto park = [self = shared_from_this(), &message, &failure](const platform::Resumption& r) {
        // Deferred rather than posted: the queue's turn runs on this thread once the caller has
        // parked, instead of waking another thread of the pool for it.
        boost::asio::defer(
            self->queue_.executor(), [self, message = std::move(message), &failure, r]() mutable {
                // The state is checked in the queue turn, not when send is called, so a connection
                // that closes in between gives notStreaming.
                auto* streaming = std::get_if<Streaming>(&self->state_);
                if (!streaming) {
                    failure = std::make_exception_ptr(WebSocketError::notStreaming());
                    r.resume();
                    return;
                }
                // The completion touches only failure and the resumption, never the state, so it
                // wakes the sender directly without another queue turn.
                streaming->task->send(std::move(message), [&failure, r](std::exception_ptr error) {
                    failure = std::move(error);
                    r.resume();
                });
            });
    };
    co_await platform::suspend(std::move(park), nullptr);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

platform::Awaitable<void> DefaultWebSocketBase::sendText(std::string text) {
    return send(Task::Message::string(text));
}

platform::Awaitable<void> DefaultWebSocketBase::sendDataMessage(Data data) {
    return send(Task::Message::data(std::move(data)));
}

} // namespace vtr
