#pragma once

#include "APIClient/Client/AccountAgnosticAPI.h"
#include "APIClient/PubSub/WebSocketModels.h"
#include "APIClient/PubSub/WebSocketRegisterAPI.h"
#include "APIClient/PubSub/WebSocketShadowPingService.h"
#include "APIClient/WebSocket/AnyWebSocket.h"
#include "CombineToolbelt/MainActorPublished.h"
#include "CoreToolbelt/AsyncSubject.h"
#include "CoreToolbelt/Result.h"
#include "DeviceCore/ApplicationState.h"
#include "VTRLogging/Log.h"

#include "Platform/Coding/JSON.h"
#include "Platform/Combine/Combine.h"
#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/URLLoading/URLSession.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vtr {

/// The pub/sub client as the application uses it.
class WebSocketService {
public:
    using EventStream = platform::AsyncStream<Result<WebSocketPayload>>;
    using TopicEventStream = platform::AsyncStream<Result<WebSocketTopic::Event>>;

    virtual ~WebSocketService() = default;

    /// The status, current value first, delivered on the main queue; readable from any thread.
    virtual platform::combine::AnyPublisher<WebSocketConnectionStatus, platform::combine::Never>
    connectionStatus() const = 0;
    virtual platform::Awaitable<void> start() = 0;
    virtual platform::Awaitable<void> stop() = 0;
    virtual platform::Awaitable<void> reconnectIfNecessary() = 0;
    /// Every message that belongs to no topic, and a failure each time the service gives up a
    /// connection. Registered with its source when returned; never ends by itself.
    virtual platform::Awaitable<EventStream> events() = 0;
    /// Every event of one topic (catch-ups and live messages), and a failure each time the service
    /// gives up a connection. Registered with its source when returned, before the subscribe goes
    /// out; never ends by itself.
    virtual platform::Awaitable<TopicEventStream>
    topicEvents(WebSocketTopicText topicId, std::optional<WebSocketTopicText> resumeFrom) = 0;
};

/// Who hands out the pub/sub client.
class WebSocketServiceProviding {
public:
    virtual ~WebSocketServiceProviding() = default;
    virtual std::shared_ptr<WebSocketService> webSocketService() const = 0;
};

/// The pub/sub client: registers through the backend API for a WebSocket address, keeps one pinned
/// connection there, sends connect, subscribe and presence commands in numbered batches, hands each
/// topic's catch-up and live messages to the streams of that topic and resumes every topic from its
/// latest offset on the next connection.
///
/// A connection task makes up to five attempts (register, open, read until the end), waiting 1, 2,
/// 4 and 8 seconds after failures; a successful opening does not renew that budget. When it gives
/// up, the status is `disconnected` and every stream receives one failure; nothing reconnects by
/// itself until `start()` or `reconnectIfNecessary()`.
///
/// An actor: its state is touched only on its own serial queue, where every entry point and every
/// step of its tasks runs. Tasks hold it weakly; destroying it cancels them. The presence observer
/// and the shadow ping run on the main queue.
class DefaultWebSocketService final : public WebSocketService,
                                      public std::enable_shared_from_this<DefaultWebSocketService> {
public:
    using Connection = AnyWebSocket<WebSocketMessage>;
    /// Makes the connection object of one attempt from the service's log, the decoder and the URL
    /// session configuration.
    using MakeWebSocket =
        std::function<Connection(Log, platform::coding::JSONDecoder, platform::URLSessionConfiguration)>;

    struct Dependencies {
        /// `registerWebSocket(api)`.
        std::function<platform::Awaitable<WebSocketRegisterResponse>()> registerWebSocket;
        /// The pauses between attempts: on the continuous clock.
        std::function<platform::Awaitable<void>(platform::Clock::Duration)> sleep;
        /// The "Origin" header of the connection request: `Constants::userAgent()`.
        std::optional<std::string> userAgent;
    };

    /// `makeWebSocket` defaults to `defaultMakeWebSocket`.
    static std::shared_ptr<DefaultWebSocketService>
    make(std::shared_ptr<API> api, std::shared_ptr<WebSocketShadowPingService> shadowPingService, Log log,
         bool waitsForConnectivity, bool webSocketPresenceEnabled, MakeWebSocket makeWebSocket,
         std::shared_ptr<ApplicationStateObserver> applicationStateObserver, Dependencies dependencies = {});
    /// A pinned `DefaultWebSocket` that pings every 20 seconds.
    static Connection defaultMakeWebSocket(Log log, platform::coding::JSONDecoder decoder,
                                           platform::URLSessionConfiguration configuration);

    ~DefaultWebSocketService() override;

    platform::combine::AnyPublisher<WebSocketConnectionStatus, platform::combine::Never>
    connectionStatus() const override;
    /// The status now (any thread).
    WebSocketConnectionStatus status() const { return status_.wrappedValue(); }
    /// The presence last derived from the application state; none before the first.
    platform::Awaitable<std::optional<WebSocketTopic::Presence::State>> presenceState();

    /// Starts presence (when enabled), shows `connecting(1)` unless a connection task runs, and
    /// starts a connection task when none runs; also starts the shadow ping.
    platform::Awaitable<void> start() override;
    /// Cancels the tasks and resets the connection (`disconnected`). Subscriptions, subjects,
    /// presence state and command ids stay.
    platform::Awaitable<void> stop() override;
    /// `start()` when no connection task runs.
    platform::Awaitable<void> reconnectIfNecessary() override;
    platform::Awaitable<EventStream> events() override;
    /// The first call for a topic records it with `resumeFrom` and subscribes it (sent now when a
    /// connection is open, else at the next opening); later calls only add a stream.
    platform::Awaitable<TopicEventStream> topicEvents(WebSocketTopicText topicId,
                                                      std::optional<WebSocketTopicText> resumeFrom) override;

private:
    using Status = WebSocketConnectionStatus;
    using TopicSubject = AsyncSubject<Result<WebSocketTopic::Event>>;

    DefaultWebSocketService(std::shared_ptr<API> api,
                            std::shared_ptr<WebSocketShadowPingService> shadowPingService, Log log,
                            bool waitsForConnectivity, bool webSocketPresenceEnabled,
                            MakeWebSocket makeWebSocket,
                            std::shared_ptr<ApplicationStateObserver> applicationStateObserver,
                            Dependencies dependencies);

    /// Runs `body(*this)` on the queue and awaits it.
    template <typename T, typename F>
    platform::Awaitable<T> isolated(F body);

    void setStatus(Status status);
    void startOnQueue();
    void connectIfNeeded(std::int64_t attempt);
    platform::Awaitable<void> establishWebSocket();
    static platform::Awaitable<void> connectionAttempt(std::weak_ptr<DefaultWebSocketService> weakSelf,
                                                       std::int64_t attempt, Log log,
                                                       platform::URLSessionConfiguration configuration,
                                                       MakeWebSocket makeWebSocket,
                                                       Dependencies dependencies);
    platform::Awaitable<void> handleWebSocketOpened(Connection webSocket);
    platform::Awaitable<void> handleMessage(WebSocketMessage message, platform::Data rawData);
    platform::Awaitable<void> subscribe(std::vector<WebSocketTopic> topics);
    std::pair<std::vector<WebSocketTopic::Command>, bool>
    makeCommands(const std::vector<WebSocketTopic>& topics) const;
    platform::Awaitable<bool> sendCommands(std::vector<WebSocketTopic::Command> commands);
    void logSendFailure(const WebSocketTopic::Command& command, const std::exception_ptr& error) const;
    void maintainPresenceIfNeeded();
    platform::Awaitable<void> presenceChanged(WebSocketTopic::Presence::State state);
    void resetConnection();
    TopicSubject& topicSubject(const WebSocketTopicText& topicId);

    const std::shared_ptr<API> api_;
    const std::shared_ptr<WebSocketShadowPingService> shadowPingService_;
    const Log log_;
    const bool waitsForConnectivity_;
    const bool webSocketPresenceEnabled_;
    const MakeWebSocket makeWebSocket_;
    const std::shared_ptr<ApplicationStateObserver> applicationStateObserver_;
    const Dependencies dependencies_;
    const AsyncSubject<Result<WebSocketPayload>> eventSubject_;
    /// Readable anywhere; assigned on the queue only.
    const MainActorPublished<Status> status_{Status::disconnected()};
    mutable platform::SerialQueue queue_;

    // Queue only.
    std::optional<platform::Task<void>> registerWebSocket_;
    /// The connection task, while one exists.
    std::optional<platform::Task<void>> connection_;
    std::map<WebSocketTopicText, TopicSubject> topicSubjects_;
    std::function<platform::Awaitable<void>(platform::Data)> sendData_;
    std::int64_t nextCommandID_ = 1;
    bool hasSentConnectCommand_ = false;
    std::map<WebSocketTopicText, WebSocketTopic> activeSubscriptions_;
    std::optional<WebSocketTopic::Presence::State> presenceState_;
    /// Runs on the main queue; replaced (and the old one cancelled) or cleared on the queue.
    std::optional<platform::Task<void>> presenceObserverTask_;
};

} // namespace vtr
