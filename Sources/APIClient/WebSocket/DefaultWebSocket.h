#pragma once

#include "APIClient/Pinning/CertificatePinning.h"
#include "APIClient/Pinning/CertificatePinningSessionTaskDelegate.h"
#include "APIClient/WebSocket/WebSocket.h"
#include "VTRLogging/Log.h"

#include "Platform/Coding/JSON.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Duration.h"
#include "Platform/Foundation/TypeName.h"
#include "Platform/URLLoading/URLSession.h"
#include "Platform/URLLoading/URLSessionWebSocketTask.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vtr {

/// The delegate of a connection's WebSocket tasks: the opening and the end go to the connection
/// through `didOpen` and `didComplete` (closures that hold it weakly), the TLS challenge to the
/// pin check. Made once per connection object and kept for every later start.
class WebSocketDelegate final : public platform::URLSessionWebSocketDelegate {
public:
    using Task = platform::URLSessionWebSocketTask;

    WebSocketDelegate(std::shared_ptr<CertificatePinningSessionTaskDelegate> certificatePinningDelegate,
                      std::function<void(std::shared_ptr<Task>)> didOpen,
                      std::function<void(std::shared_ptr<Task>, std::exception_ptr)> didComplete)
        : certificatePinningDelegate_(std::move(certificatePinningDelegate)), didOpen_(std::move(didOpen)),
          didComplete_(std::move(didComplete)) {}

    const std::shared_ptr<CertificatePinningSessionTaskDelegate>& certificatePinningDelegate() const {
        return certificatePinningDelegate_;
    }

    void didOpenWithProtocol(Task& task, const std::optional<std::string>&) override;
    void didCompleteWithError(Task& task, std::exception_ptr error) override;
    /// The pin check's answer, unchanged. The evaluation of chain, validity and host name has run
    /// first (the check refuses what it refused); when the check cancels and a refused root was
    /// recorded, its name is published on the main queue.
    std::pair<platform::AuthChallengeDisposition, std::optional<platform::URLCredential>>
    didReceiveChallenge(Task& task, const platform::URLAuthenticationChallenge& challenge) override;

private:
    const std::shared_ptr<CertificatePinningSessionTaskDelegate> certificatePinningDelegate_;
    const std::function<void(std::shared_ptr<Task>)> didOpen_;
    const std::function<void(std::shared_ptr<Task>, std::exception_ptr)> didComplete_;
};

/// The largest message a connection reads, from the dynamic config "pubsub-service-catchup-config"
/// ("catchup_payload_limit_bytes"), read afresh at every call: 5,242,880 bytes without a value,
/// and for a configured value at or below zero, which would otherwise lift the bound.
std::int64_t catchupPayloadLimitBytes();
inline constexpr std::int64_t defaultCatchupPayloadLimitBytes = 5'242'880;

/// One client WebSocket connection, independent of the element type: the state machine
/// (idle → started → streaming → idle), the ping loop and the receive loop. `DefaultWebSocket`
/// adds the decoding.
///
/// An actor: the state is touched only on its own serial queue. Callbacks of the task reach it
/// through work items that hold it weakly (one dropped when it is gone), in the order the task made
/// them. One object serves one connection at a time and starts again once idle; every start makes
/// a new URL session, the delegate stays.
///
/// The steady traffic of an open connection does not pass through the queue: a received message
/// is decoded and handed to the connection's sequence where the task completes the receive (the
/// URL-loading thread), and the next receive starts from there; only an error or a close code goes
/// to the queue. Passing through the queue would cost two more thread hand-overs per message.
class DefaultWebSocketBase : public std::enable_shared_from_this<DefaultWebSocketBase> {
public:
    using Task = platform::URLSessionWebSocketTask;
    using CloseCode = Task::CloseCode;

    /// Makes the URL session of one start and its WebSocket task for the request.
    using TaskFactory = std::function<std::pair<std::shared_ptr<platform::URLSession>, std::shared_ptr<Task>>(
        const platform::URLSessionConfiguration&, const platform::URLRequest&)>;

    /// What a connection takes besides its arguments; each has a production default.
    struct Dependencies {
        /// `URLSession::make(configuration)->webSocketTask(request)`.
        TaskFactory makeTask;
        /// The clock of the ping loop: the continuous clock.
        std::shared_ptr<platform::Clock> clock;
        /// `BaseAPI::certificatePinning()`.
        std::shared_ptr<const CertificatePinning> certificatePinning;
        /// `catchupPayloadLimitBytes`, read at every start.
        std::function<std::int64_t()> maximumMessageSize;
    };

    DefaultWebSocketBase(Log log, platform::URLSessionConfiguration configuration,
                         platform::Duration pingInterval, Dependencies dependencies = {});
    virtual ~DefaultWebSocketBase();
    DefaultWebSocketBase(const DefaultWebSocketBase&) = delete;
    DefaultWebSocketBase& operator=(const DefaultWebSocketBase&) = delete;

    const platform::URLSessionConfiguration& configuration() const { return configuration_; }
    platform::Duration pingInterval() const { return pingInterval_; }
    const std::shared_ptr<const CertificatePinning>& certificatePinning() const {
        return certificatePinning_;
    }
    /// Made at the first start, then kept; null before.
    std::shared_ptr<WebSocketDelegate> delegate() const;

    /// Sends one message on the open connection; `WebSocketError::notStreaming` when none is open
    /// (nothing is sent), else the task's send error.
    platform::Awaitable<void> send(Task::Message message);
    platform::Awaitable<void> sendText(std::string text);
    platform::Awaitable<void> sendDataMessage(platform::Data data);
    /// Closes the connection, if any, with code 1000: a starting `stream(_:)` throws the
    /// cancellation error, an open sequence ends with it. Never fails.
    platform::Awaitable<void> stop();

protected:
    /// The typed end of one connection's sequence.
    class Sequence {
    public:
        virtual ~Sequence() = default;
        /// Decodes `bytes` and yields (value, bytes); throws what the decoder threw.
        virtual void yield(platform::Data bytes) = 0;
        /// Ends the sequence, normally for a null error.
        virtual void finish(std::exception_ptr error) = 0;
        /// Runs once when the sequence terminates (finished, or its consumer went away).
        virtual void setOnTermination(std::function<void()> handler) = 0;
        /// The task of the connection, for the stream's cancel handler.
        std::weak_ptr<Task> task;
        /// Set on the queue when the connection leaves streaming: its task's later messages are
        /// dropped undecoded.
        std::atomic<bool> ended{false};
    };

    /// A new sequence with an unbounded buffer (on the queue, when the connection opens).
    virtual std::shared_ptr<Sequence> makeSequence() = 0;
    /// The element type's unqualified name, for the record of a message that does not decode.
    virtual std::string elementTypeName() const = 0;

    /// Opens a connection for `request`: `alreadyStarted` unless idle, `invalidRequest` without a
    /// URL; else the sequence once the task opened, or the task's completion error (holding the
    /// handshake's response when the server answered). Cancelling the caller cancels the task with
    /// 1000; the call then ends through the completion.
    platform::Awaitable<std::shared_ptr<Sequence>> openSequence(platform::URLRequest request);

    const Log log_;

private:
    struct Opening;
    struct Started {
        std::shared_ptr<platform::URLSession> session;
        std::shared_ptr<Task> task;
        std::shared_ptr<Opening> continuation;
    };
    struct Streaming {
        std::shared_ptr<platform::URLSession> session;
        std::shared_ptr<Task> task;
        platform::Task<void> pingTask;
        std::shared_ptr<Sequence> stream;
    };
    struct Idle {};
    using State = std::variant<Started, Streaming, Idle>;

    void start(platform::URLRequest request, std::shared_ptr<Opening> opening);
    void handleDidOpen(const std::shared_ptr<Task>& task);
    void handleDidComplete(const std::shared_ptr<Task>& task, std::exception_ptr error);
    void startStreaming(Started started);
    void startReceive(const std::shared_ptr<Task>& task, const std::shared_ptr<Sequence>& sequence);
    void received(const std::shared_ptr<Task>& task, const std::shared_ptr<Sequence>& sequence,
                  std::optional<Task::Message> message, std::exception_ptr error);
    void receiveEnded(const std::shared_ptr<Task>& task, std::exception_ptr error);
    void endStreaming(Streaming ended, std::exception_ptr error);
    void stopOnQueue();
    void reportUnexpectedTask() const;
    static platform::Awaitable<void> pingLoop(std::shared_ptr<Task> task, platform::Duration interval,
                                              std::shared_ptr<platform::Clock> clock);

    const platform::URLSessionConfiguration configuration_;
    const platform::Duration pingInterval_;
    const Dependencies dependencies_;
    const std::shared_ptr<const CertificatePinning> certificatePinning_;
    mutable platform::SerialQueue queue_;

    // Queue only.
    std::shared_ptr<WebSocketDelegate> delegate_;
    State state_ = Idle{};
};

/// One client WebSocket connection whose messages are JSON documents of type `Element`, decoded
/// with the decoder it was made with: `stream(_:)` opens it and hands out the received (value,
/// bytes) pairs; a message that does not decode is recorded at level info and skipped. Pings go
/// out every `pingInterval` while it is open, one at a time: no ping while a pong is awaited.
template <typename Element>
class DefaultWebSocket final : public DefaultWebSocketBase, public WebSocket<Element> {
public:
    DefaultWebSocket(Log log, platform::coding::JSONDecoder decoder,
                     platform::URLSessionConfiguration configuration, platform::Duration pingInterval,
                     Dependencies dependencies = {})
        : DefaultWebSocketBase(std::move(log), std::move(configuration), pingInterval,
                               std::move(dependencies)),
          decoder_(std::move(decoder)) {}

    static std::shared_ptr<DefaultWebSocket> make(Log log, platform::coding::JSONDecoder decoder,
                                                  platform::URLSessionConfiguration configuration,
                                                  platform::Duration pingInterval,
                                                  Dependencies dependencies = {}) {
        return std::make_shared<DefaultWebSocket>(std::move(log), std::move(decoder),
                                                  std::move(configuration), pingInterval,
                                                  std::move(dependencies));
    }

    const platform::coding::JSONDecoder& decoder() const { return decoder_; }

    platform::Awaitable<WebSocketStream<Element>> stream(platform::URLRequest request) override {
        // Called before the co_await: g++ 12 destroys the arguments of a call inside one twice.
        auto opening = openSequence(std::move(request));
        auto opened = std::static_pointer_cast<TypedSequence>(co_await std::move(opening));
        auto sequence = std::move(opened->consumerEnd);
        opened->consumerEnd.reset();
        std::weak_ptr<Task> task = opened->task;
        co_return WebSocketStream<Element>(std::move(*sequence), shared_from_this(), [task] {
            if (auto alive = task.lock()) {
                alive->cancel(CloseCode::normalClosure, std::nullopt);
            }
        });
    }

    platform::Awaitable<void> sendData(platform::Data data) override {
        return sendDataMessage(std::move(data));
    }

private:
    using Value = typename WebSocketStream<Element>::Value;
    using Stream = typename WebSocketStream<Element>::Sequence;

    struct TypedSequence final : Sequence {
        TypedSequence(std::pair<Stream, typename Stream::Continuation> made,
                      const platform::coding::JSONDecoder& decoder)
            : consumerEnd(std::move(made.first)), producerEnd(std::move(made.second)), decoder(decoder) {}

        void yield(platform::Data bytes) override {
            auto value = decoder.decode<Element>(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            producerEnd.yield(Value(std::move(value), std::move(bytes)));
        }
        void finish(std::exception_ptr error) override { producerEnd.finish(std::move(error)); }
        void setOnTermination(std::function<void()> handler) override {
            producerEnd.setOnTermination([handler = std::move(handler)](auto) { handler(); });
        }

        // Handed to `stream(_:)`'s caller, which then holds the only consumer end.
        std::optional<Stream> consumerEnd;
        typename Stream::Continuation producerEnd;
        const platform::coding::JSONDecoder& decoder;
    };

    std::shared_ptr<Sequence> makeSequence() override {
        return std::make_shared<TypedSequence>(Stream::makeStream(), decoder_);
    }
    std::string elementTypeName() const override { return platform::typeName<Element>(); }
    std::shared_ptr<DefaultWebSocket> shared_from_this() {
        return std::static_pointer_cast<DefaultWebSocket>(DefaultWebSocketBase::shared_from_this());
    }

    const platform::coding::JSONDecoder decoder_;
};

} // namespace vtr
