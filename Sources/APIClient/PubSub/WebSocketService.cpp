/*
 * Keeps one WebSocket to a pub/sub server open, with retries, and routes its messages to the
 * streams of events() and topicEvents(). start() leads to a connection task whose attempts
 * register for a URL, open the socket, send the opening batch of commands and then read until the
 * stream ends. Subscriptions and their offsets outlive a connection, so the next opening
 * subscribes the recorded topics again from where they stood. A set connection_ means that a task
 * is connecting, pausing or reading; a set sendData_ is what lets commands go out. This state
 * belongs to queue_, so the public calls that touch it enter through isolated().
 */
#include "APIClient/PubSub/WebSocketService.h"

#include "APIClient/Headers/RequestHeaders.h"
#include "APIClient/Transport/RetryWithBackoff.h"
#include "APIClient/Transport/SessionConfiguration.h"
#include "APIClient/WebSocket/DefaultWebSocket.h"
#include "APICore/APICoding.h"
#include "CoreToolbelt/ErrorClassification.h"
#include "CoreToolbelt/TaskHelpers.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Foundation/CancellationError.h"
#include "Platform/Foundation/Duration.h"

#include <chrono>
#include <limits>
#include <string>
#include <type_traits>

namespace vtr {

namespace {

using namespace std::chrono_literals;
using Presence = WebSocketTopic::Presence;

/// An empty offset counts as none wherever an offset is taken from an event.
std::optional<WebSocketTopicText> nonEmpty(const std::optional<WebSocketTopicText>& offset) {
    if (offset && !offset->rawValue.empty()) {
        return offset;
    }
    return std::nullopt;
}

/// The offset a topic resumes from after `event`, given the stored one.
std::optional<WebSocketTopicText> offsetUpdate(const WebSocketTopic::Event& event,
                                               const std::optional<WebSocketTopicText>& stored) {
    using Event = WebSocketTopic::Event;
    // A live message moves the offset forward only if it carries one: with "5" stored, a message
    // at "7" gives "7", and a message with no offset or an empty one leaves "5".
    if (const auto* live = std::get_if<Event::Live>(&event.value)) {
        if (auto offset = nonEmpty(live->message.offset)) {
            return offset;
        }
        return stored;
    }
    // The event is a catch-up once it is not live; std::get would throw for any further
    // alternative, so a new event kind needs its own branch above.
    const auto& catchup = std::get<Event::Catchup>(event.value);
    if (catchup.recovered == false) {
        // Not recovered: the server's offset, or none (the topic starts over).
        return nonEmpty(catchup.offset);
    }
    // The last message of a recovered catch-up is the newest thing delivered, so its offset wins
    // over the one on the catch-up itself. With "9" on the last message, "8" on the catch-up and
    // "5" stored, the result is "9"; without the first it is "8", and without both it is "5".
    if (!catchup.messages.empty()) {
        if (auto offset = nonEmpty(catchup.messages.back().offset)) {
            return offset;
        }
    }
    if (auto offset = nonEmpty(catchup.offset)) {
        return offset;
    }
    return stored;
}

// Maps the application state to the presence to report. Active gives foreground and Unknown gives
// none, which the observer skips; whatever other state there is counts as background, including
// one added later.
std::optional<Presence::State> presenceOf(const ApplicationState& state) {
    return std::visit(
        [](const auto& value) -> std::optional<Presence::State> {
            using S = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<S, ApplicationState::Active>) {
                return Presence::State::foreground;
            } else if constexpr (std::is_same_v<S, ApplicationState::Unknown>) {
                return std::nullopt;
            } else {
                return Presence::State::background;
            }
        },
        state.value());
}

/// Lost connections are expected on a moving device: their records go at level debug (not written).
Log::Level levelFor(const std::exception_ptr& error) {
    return isNetworkConnectionLostError(error) ? Log::Level::debug : Log::Level::error;
}

} // namespace

std::shared_ptr<DefaultWebSocketService> DefaultWebSocketService::make(
    std::shared_ptr<API> api, std::shared_ptr<WebSocketShadowPingService> shadowPingService, Log log,
    bool waitsForConnectivity, bool webSocketPresenceEnabled, MakeWebSocket makeWebSocket,
    std::shared_ptr<ApplicationStateObserver> applicationStateObserver, Dependencies dependencies) {
    if (!makeWebSocket) {
        makeWebSocket = &defaultMakeWebSocket;
    }
    if (!dependencies.registerWebSocket) {
        // Built before `api` is moved into the constructor below. The closure holds the API
        // weakly, and the local strong pointer keeps it alive during the request, because
        // registerWebSocket takes a plain reference. An API that is gone shows up as a
        // cancellation, which connectionAttempt ends without a log record or a retry.
        dependencies.registerWebSocket =
            [weakAPI = std::weak_ptr<API>(api)]() -> platform::Awaitable<WebSocketRegisterResponse> {
            auto api = weakAPI.lock();
            if (!api) {
                throw platform::CancellationError();
            }
            auto registering = vtr::registerWebSocket(*api);
            co_return co_await std::move(registering);
        };
    }
    if (!dependencies.userAgent) {
        dependencies.userAgent = Constants::userAgent();
    }
    // The constructor is private and std::make_shared cannot call it, hence the plain `new`. A
    // shared_ptr has to own the service: isolated() relies on shared_from_this(), and the tasks on
    // weak_from_this().
    return std::shared_ptr<DefaultWebSocketService>(
        new DefaultWebSocketService(std::move(api), std::move(shadowPingService), std::move(log),
                                    waitsForConnectivity, webSocketPresenceEnabled, std::move(makeWebSocket),
                                    std::move(applicationStateObserver), std::move(dependencies)));
}

DefaultWebSocketService::Connection
DefaultWebSocketService::defaultMakeWebSocket(Log log, platform::coding::JSONDecoder decoder,
                                              platform::URLSessionConfiguration configuration) {
    return Connection(DefaultWebSocket<WebSocketMessage>::make(
        std::move(log), std::move(decoder), std::move(configuration), platform::Duration::seconds(20)));
}

DefaultWebSocketService::DefaultWebSocketService(
    std::shared_ptr<API> api, std::shared_ptr<WebSocketShadowPingService> shadowPingService, Log log,
    bool waitsForConnectivity, bool webSocketPresenceEnabled, MakeWebSocket makeWebSocket,
    std::shared_ptr<ApplicationStateObserver> applicationStateObserver, Dependencies dependencies)
    : api_(std::move(api)), shadowPingService_(std::move(shadowPingService)), log_(std::move(log)),
      waitsForConnectivity_(waitsForConnectivity), webSocketPresenceEnabled_(webSocketPresenceEnabled),
      makeWebSocket_(std::move(makeWebSocket)),
      applicationStateObserver_(std::move(applicationStateObserver)), dependencies_(std::move(dependencies)),
      queue_("com.veltra.APIClient.DefaultWebSocketService") {}

DefaultWebSocketService::~DefaultWebSocketService() {
    // The tasks hold the service weakly: nothing of theirs runs on it from here on.
    if (connection_) {
        connection_->cancel();
    }
    if (registerWebSocket_) {
        registerWebSocket_->cancel();
    }
    if (presenceObserverTask_) {
        presenceObserverTask_->cancel();
    }
}

template <typename T, typename F>
platform::Awaitable<T> DefaultWebSocketService::isolated(F body) {
    // The closure holds a strong reference, so the service outlives the body even if the caller
    // lets go of it meanwhile. The read loop uses the same queue and spends its time suspended, so
    // other calls run between its steps; a body must likewise expect the state to have changed
    // after a co_await.
    auto run = [self = shared_from_this(), body = std::move(body)]() mutable -> platform::Awaitable<T> {
        if constexpr (std::is_void_v<T>) {
            co_await body(*self);
        } else {
            co_return co_await body(*self);
        }
    };
    auto task = platform::Task<T>::spawn(queue_, std::move(run));
    if constexpr (std::is_void_v<T>) {
        co_await task.value();
    } else {
        co_return co_await task.value();
    }
}

platform::combine::AnyPublisher<WebSocketConnectionStatus, platform::combine::Never>
DefaultWebSocketService::connectionStatus() const {
    return status_.projectedValue().eraseToAnyPublisher();
}

// Publishes each value but tells the shadow ping only about changes. A start from `disconnected`
// sets connecting(1) several times on its way through startOnQueue, connectIfNeeded and
// establishWebSocket, and only the first of these is passed on. That hand-over is spawned on the
// main queue and not awaited, so callers need not be coroutines.
void DefaultWebSocketService::setStatus(Status status) {
    const Status previous = status_.wrappedValue();
    status_.setWrappedValue(status);
    if (previous == status || !shadowPingService_) {
        return;
    }
    platform::Task<void>::spawn(platform::MainQueue::shared(),
                                [weakSelf = weak_from_this(), status]() -> platform::Awaitable<void> {
                                    if (auto self = weakSelf.lock()) {
                                        self->shadowPingService_->setConnectionStatus(status);
                                    }
                                    co_return;
                                });
}

// MARK: Lifecycle

platform::Awaitable<void> DefaultWebSocketService::start() {
    return isolated<void>([](DefaultWebSocketService& self) -> platform::Awaitable<void> {
        self.startOnQueue();
        co_return;
    });
}

// Expects to be on the queue already; start() and reconnectIfNecessary() both get here through
// isolated(). Calling it again while connected is harmless to the connection, since
// connectIfNeeded returns when a connection task exists.
void DefaultWebSocketService::startOnQueue() {
    maintainPresenceIfNeeded();
    if (registerWebSocket_) {
        registerWebSocket_->cancel();
    }
    // With a connection task running, its status stands: `connecting(1)` over an open connection
    // would never be replaced.
    if (!connection_) {
        setStatus(Status::connecting(1));
    }
    // The start task runs the connection step once, on the queue, without keeping the service.
    registerWebSocket_ =
        platform::Task<void>::spawn(queue_, [weakSelf = weak_from_this()]() -> platform::Awaitable<void> {
            if (auto self = weakSelf.lock()) {
                self->connectIfNeeded(1);
            }
            co_return;
        });
    if (shadowPingService_) {
        platform::Task<void>::spawn(platform::MainQueue::shared(),
                                    [weakSelf = weak_from_this()]() -> platform::Awaitable<void> {
                                        if (auto self = weakSelf.lock()) {
                                            self->shadowPingService_->start();
                                        }
                                        co_return;
                                    });
    }
}

platform::Awaitable<void> DefaultWebSocketService::stop() {
    return isolated<void>([](DefaultWebSocketService& self) -> platform::Awaitable<void> {
        if (self.registerWebSocket_) {
            self.registerWebSocket_->cancel();
        }
        if (self.presenceObserverTask_) {
            self.presenceObserverTask_->cancel();
            // Cleared as well as cancelled, because maintainPresenceIfNeeded starts an observer
            // only when this is empty; otherwise presence would stay off after the next start().
            self.presenceObserverTask_.reset();
        }
        // Cancelled before resetConnection, which drops the handle without cancelling; in the
        // other order the task would go on with nobody able to stop it.
        if (self.connection_) {
            self.connection_->cancel();
        }
        self.resetConnection();
        co_return;
    });
}

platform::Awaitable<void> DefaultWebSocketService::reconnectIfNecessary() {
    return isolated<void>([](DefaultWebSocketService& self) -> platform::Awaitable<void> {
        // connection_ also stays set during the pauses between attempts, so a call made then
        // neither shortens the wait nor starts a second connection.
        if (!self.connection_) {
            self.startOnQueue();
        }
        co_return;
    });
}

// Makes sure there is at most one connection task: the check and the assignment happen in one step
// on the queue, with no suspension between them. `attempt` only feeds the status shown; the retry
// loop does its own counting.
void DefaultWebSocketService::connectIfNeeded(std::int64_t attempt) {
    if (connection_) {
        return;
    }
    connection_ =
        platform::Task<void>::spawn(queue_, [weakSelf = weak_from_this()]() -> platform::Awaitable<void> {
            // The service stays alive while it establishes; `stop()` or its owner's cancellation ends it.
            if (auto self = weakSelf.lock()) {
                auto establishing = self->establishWebSocket();
                co_await std::move(establishing);
            }
        });
    setStatus(Status::connecting(attempt));
}

// Body of the connection task: runs the retry loop to its end and sorts the outcome. A normal end
// or a cancellation returns quietly, while the failure left after the last attempt resets the
// connection and goes to the streams.
platform::Awaitable<void> DefaultWebSocketService::establishWebSocket() {
    setStatus(Status::connecting(1));
    auto configuration =
        apiClientConfiguration({}, platform::Duration::seconds(std::numeric_limits<std::int64_t>::max()));
    configuration.waitsForConnectivity = waitsForConnectivity_;
    // The attempts use these copies and reach the service weakly; the loop runs on its queue.
    auto retry = platform::Task<void>::spawn(
        queue_,
        [weakSelf = weak_from_this(), log = log_, configuration, makeWebSocket = makeWebSocket_,
         dependencies = dependencies_]() -> platform::Awaitable<void> {
            BackoffParameters parameters;
            // Four retries after the first attempt make five attempts with pauses of 1, 2, 4 and 8
            // seconds, 15 in total. The 64-second cap is not reached with these numbers; it would
            // first shorten a pause at an eighth retry, which doubling would put at 128 seconds.
            parameters.maxRetries = 4;
            parameters.factor = 2;
            parameters.initialDelay = 1s;
            parameters.maxDelay = 64s;
            parameters.log = log;
            parameters.sleep = dependencies.sleep;
            auto attempts = retryingWithBackoff<void>(std::move(parameters), [=](std::int64_t n) {
                return connectionAttempt(weakSelf, n, log, configuration, makeWebSocket, dependencies);
            });
            co_await std::move(attempts);
        });
    std::exception_ptr failure;
    try {
        // The retry loop is a task of its own, so cancelling connection_ must be passed on to it.
        // A plain wait on its value would not express that, and stop() depends on it to end a
        // running attempt.
        auto waiting = valueForwardingCancellations(retry);
        co_await std::move(waiting);
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled task leaves the shared state alone. stop() has already reset it, and a start()
    // since then may have put a newer task into connection_, which a reset here would drop.
    if (!failure || isTaskOrURLCancellation(failure)) {
        co_return;
    }
    log_.log(levelFor(failure),
             "Unrecoverable failure, clearing configuration to force reconnect with next URL",
             {.error = LoggedError(failure)});
    // Reset before the failures go out, so that a listener that answers one with
    // reconnectIfNecessary() finds connection_ empty and gets a new connection task.
    resetConnection();
    eventSubject_.send(Result<WebSocketPayload>::failure(failure));
    // Goes over the subjects rather than the active subscriptions. The subjects and their streams
    // stay in place after a failure and carry the events of the next connection.
    for (const auto& [topicId, subject] : topicSubjects_) {
        subject.send(Result<WebSocketTopic::Event>::failure(failure));
    }
}

// One pass of register, open and read. It is static and takes its arguments by value, so they live
// in the coroutine's own frame across the suspensions, and it locks weakSelf anew for each step
// that touches the service. Returning ends the retry loop; throwing asks it for another attempt.
platform::Awaitable<void> DefaultWebSocketService::connectionAttempt(
    std::weak_ptr<DefaultWebSocketService> weakSelf, std::int64_t attempt, Log log,
    platform::URLSessionConfiguration configuration, MakeWebSocket makeWebSocket, Dependencies dependencies) {
    std::exception_ptr failure;
    try {
        if (auto self = weakSelf.lock()) {
            self->setStatus(Status::connecting(attempt + 1));
        }
        auto registering = dependencies.registerWebSocket();
        const auto response = co_await std::move(registering);
        // A stop() during the registration has already set `disconnected`; without this check the
        // attempt would overwrite that with receivedURL and open a socket nobody wants.
        co_await platform::checkCancellation();
        if (auto self = weakSelf.lock()) {
            self->setStatus(Status::receivedURL(response.websocketURL));
        }
        auto webSocket = makeWebSocket(log, APICoding::decoder(), configuration);
        platform::URLRequest request(response.websocketURL);
        request.timeoutInterval = 60;
        request.setValue(dependencies.userAgent, "Origin");
        auto opening = webSocket.stream(std::move(request));
        auto stream = co_await std::move(opening);
        if (auto self = weakSelf.lock()) {
            self->setStatus(Status::connected());
        }
        if (auto self = weakSelf.lock()) {
            // Reading starts once the opening batch went out; messages wait in the sequence.
            auto opened = self->handleWebSocketOpened(webSocket);
            co_await std::move(opened);
        }
        auto iterator = stream.makeAsyncIterator();
        while (true) {
            auto receiving = iterator.next();
            auto next = co_await std::move(receiving);
            if (!next) {
                break;
            }
            // A message that arrives together with a cancellation is dropped here, before it can
            // move an offset or reach a stream.
            co_await platform::checkCancellation();
            if (auto self = weakSelf.lock()) {
                auto handling = self->handleMessage(std::move(next->first), std::move(next->second));
                co_await std::move(handling);
            }
        }
        // The sequence may also end because of a cancellation, and then the reset below would hit
        // state that stop() has cleared or a newer connection has filled. Past this check, the end
        // is an ordinary one: the status becomes `disconnected`, no failure goes to the streams,
        // and the normal return means no retry.
        co_await platform::checkCancellation();
        if (auto self = weakSelf.lock()) {
            self->resetConnection();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Whatever was thrown above ends up here, including errors from handling a message. A
    // cancellation returns normally so that the retry loop does not start another attempt.
    if (!failure || isTaskOrURLCancellation(failure)) {
        co_return;
    }
    log.log(levelFor(failure), "Failed to connect (retry " + std::to_string(attempt) + ")",
            {.error = LoggedError(failure)});
    // Passed on after logging, since the retry loop learns of a failed attempt only from the
    // exception. If this was the last one, establishWebSocket receives it and logs the final
    // failure.
    std::rethrow_exception(failure);
}

// Puts the service back to having no connection. With sendData_ empty, sendCommands returns false,
// so topics added from now on are only recorded. Command ids are left alone, as the next opening
// restarts them.
void DefaultWebSocketService::resetConnection() {
    sendData_ = nullptr;
    hasSentConnectCommand_ = false;
    // Released, not cancelled: the task may be the caller.
    connection_.reset();
    setStatus(Status::disconnected());
}

// MARK: Streams and commands

platform::Awaitable<WebSocketService::EventStream> DefaultWebSocketService::events() {
    return isolated<EventStream>([](DefaultWebSocketService& self) -> platform::Awaitable<EventStream> {
        co_return self.eventSubject_.stream();
    });
}

DefaultWebSocketService::TopicSubject&
DefaultWebSocketService::topicSubject(const WebSocketTopicText& topicId) {
    // Creates the subject on first use and finds it afterwards. References into a std::map stay
    // valid when other keys are inserted, so the result may be held while more topics are added.
    return topicSubjects_.try_emplace(topicId).first->second;
}

platform::Awaitable<WebSocketService::TopicEventStream>
DefaultWebSocketService::topicEvents(WebSocketTopicText topicId,
                                     std::optional<WebSocketTopicText> resumeFrom) {
    return isolated<TopicEventStream>(
        [topicId = std::move(topicId), resumeFrom = std::move(resumeFrom)](
            DefaultWebSocketService& self) -> platform::Awaitable<TopicEventStream> {
            // Registered before the subscribe goes out: the catch-up it brings cannot pass it by.
            auto stream = self.topicSubject(topicId).stream();
            // Only the first call for a topic gets in here, so the `resumeFrom` of later calls is
            // ignored in favour of the offset already tracked.
            if (!self.activeSubscriptions_.contains(topicId)) {
                WebSocketTopic topic{topicId, resumeFrom};
                // Recorded before the send suspends, so a second call for the same topic meanwhile
                // does not subscribe it twice. The record also covers a missing connection or a
                // failed send: the next opening subscribes whatever is listed here.
                self.activeSubscriptions_.emplace(topicId, topic);
                auto subscribing = self.subscribe({topic});
                co_await std::move(subscribing);
            }
            co_return stream;
        });
}

// Prepares the command state for a new socket, then sends the opening batch. Ids start at 1 again
// and the connect command counts as unsent, because both belong to a single connection. With two
// recorded topics the batch is connect as 1 and the subscribes as 2 and 3; a topic added later
// gets 4.
platform::Awaitable<void> DefaultWebSocketService::handleWebSocketOpened(Connection webSocket) {
    sendData_ = [webSocket](platform::Data data) mutable { return webSocket.sendData(std::move(data)); };
    nextCommandID_ = 1;
    hasSentConnectCommand_ = false;
    std::vector<WebSocketTopic> topics;
    topics.reserve(activeSubscriptions_.size());
    // Copied into a list of its own, since the map may gain topics or new offsets while the send
    // is suspended.
    for (const auto& [topicId, topic] : activeSubscriptions_) {
        topics.push_back(topic);
    }
    auto subscribing = subscribe(std::move(topics));
    co_await std::move(subscribing);
}

platform::Awaitable<void> DefaultWebSocketService::subscribe(std::vector<WebSocketTopic> topics) {
    // Without topics makeCommands yields nothing, so with presence enabled the connect command
    // goes out alone here; presence updates are sent only after a connect. With presence disabled,
    // an empty opening sends nothing and the connect waits for the first topic.
    if (topics.empty() && webSocketPresenceEnabled_ && !hasSentConnectCommand_) {
        std::optional<Presence> presence;
        if (presenceState_) {
            presence = Presence{*presenceState_};
        }
        auto sending = sendCommands({WebSocketTopic::Command::connect(presence)});
        if (co_await std::move(sending)) {
            hasSentConnectCommand_ = true;
        }
        co_return;
    }
    auto [commands, includesConnect] = makeCommands(topics);
    if (commands.empty()) {
        co_return;
    }
    auto sending = sendCommands(std::move(commands));
    // The flag is set only once the batch went out. After a failure it stays false, and the next
    // subscribe on this connection puts a connect in front again.
    if (co_await std::move(sending) && includesConnect) {
        hasSentConnectCommand_ = true;
    }
}

// Turns topics into commands, connect first if this connection has not sent one. The second value
// says whether a connect is included; the caller needs it because this method is const and the
// flag may change only after a successful send.
std::pair<std::vector<WebSocketTopic::Command>, bool>
DefaultWebSocketService::makeCommands(const std::vector<WebSocketTopic>& topics) const {
    std::vector<WebSocketTopic::Command> commands;
    if (topics.empty()) {
        return {commands, false};
    }
    if (!hasSentConnectCommand_) {
        std::optional<Presence> presence;
        if (presenceState_) {
            // The connect carries the latest known presence, which covers changes that came while
            // no connect had been sent. Before the first known state it goes without one.
            presence = Presence{*presenceState_};
        }
        commands.push_back(WebSocketTopic::Command::connect(presence));
    }
    for (const auto& topic : topics) {
        commands.push_back(WebSocketTopic::Command::subscribe(topic));
    }
    return {commands, !hasSentConnectCommand_};
}

// Sends the commands as one encoded text, so they succeed or fail together. It returns false for
// an empty batch, a missing connection or a failure, and logs only the last; failures do not reach
// the caller as exceptions.
platform::Awaitable<bool>
DefaultWebSocketService::sendCommands(std::vector<WebSocketTopic::Command> commands) {
    if (!sendData_ || commands.empty()) {
        co_return false;
    }
    std::vector<WebSocketTopic::CommandEnvelope> envelopes;
    envelopes.reserve(commands.size());
    for (auto& command : commands) {
        // Numbers are taken before the send and not given back if it fails, so ids on one
        // connection can have gaps but do not repeat.
        envelopes.push_back({nextCommandID_++, std::move(command)});
    }
    std::exception_ptr failure;
    try {
        const std::string text = APICoding::encoder().encode(envelopes);
        auto sending = sendData_(platform::Data(text.begin(), text.end()));
        co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return true;
    }
    // Reads the envelopes because the commands were moved into them. A failed batch of one connect
    // and two subscribes writes three records, each with the same error.
    for (const auto& envelope : envelopes) {
        logSendFailure(envelope.command, failure);
    }
    co_return false;
}

void DefaultWebSocketService::logSendFailure(const WebSocketTopic::Command& command,
                                             const std::exception_ptr& error) const {
    using Command = WebSocketTopic::Command;
    std::string message;
    if (std::holds_alternative<Command::Connect>(command.value)) {
        message = "Failed to send web socket connect command";
    } else if (const auto* subscribe = std::get_if<Command::Subscribe>(&command.value)) {
        message =
            "Failed to send web socket subscribe command for topic: " + subscribe->topic.topicId.rawValue;
    } else {
        message = "Failed to send web socket presence command";
    }
    log_.error(std::move(message), {.error = LoggedError(error)});
}

platform::Awaitable<void> DefaultWebSocketService::handleMessage(WebSocketMessage message,
                                                                 platform::Data rawData) {
    // A right value holds topic frames and goes to the topic streams; otherwise the left value's
    // type and the raw bytes go to the general stream and the shadow ping. A message takes one of
    // these ways, not both.
    if (const auto* frames = message.rightValue()) {
        for (auto& event : makeTopicEvents(*frames, APICoding::encoder())) {
            const auto& topicId = event.topicId();
            if (auto active = activeSubscriptions_.find(topicId); active != activeSubscriptions_.end()) {
                // Done before the event is moved into its stream below, as offsetUpdate still has
                // to read it. The stored offset is what the next opening resumes from; an event
                // for a topic without a subscription changes no offset but is still sent to that
                // topic's subject.
                active->second.offset = offsetUpdate(event, active->second.offset);
            }
            topicSubject(topicId).send(Result<WebSocketTopic::Event>::success(std::move(event)));
        }
        co_return;
    }
    WebSocketPayload payload{message.leftValue()->type, std::move(rawData)};
    // The stream gets a copy, because the same payload is moved on to the shadow ping afterwards.
    eventSubject_.send(Result<WebSocketPayload>::success(payload));
    if (shadowPingService_) {
        // Awaited: the next message is handled after the shadow ping has seen this one.
        auto handling = platform::Task<void>::spawn(
            platform::MainQueue::shared(),
            [shadowPing = shadowPingService_, payload = std::move(payload)]() -> platform::Awaitable<void> {
                shadowPing->handle(payload);
                co_return;
            });
        co_await handling.value();
    }
}

// MARK: Presence

void DefaultWebSocketService::maintainPresenceIfNeeded() {
    // One observer serves until stop() clears it, so repeated starts do not add more. It belongs
    // to the service rather than to a connection and keeps following the application state through
    // reconnects.
    if (!webSocketPresenceEnabled_ || presenceObserverTask_) {
        return;
    }
    presenceObserverTask_ = platform::Task<void>::spawn(
        platform::MainQueue::shared(), [weakSelf = weak_from_this()]() -> platform::Awaitable<void> {
            std::optional<ApplicationStateObserver::StatePublisher> publisher;
            if (auto self = weakSelf.lock()) {
                if (!self->applicationStateObserver_) {
                    self->log_.assertionFailure(
                        "applicationStateObserver unexpectedly nil; skipping presence "
                        "updates (this is programmer error)");
                    co_return;
                }
                // Only the publisher is kept from here on. The strong reference ends with this
                // block, so waiting for the next state does not keep the service alive.
                publisher = self->applicationStateObserver_->statePublisher();
            } else {
                co_return;
            }
            auto values = publisher->removeDuplicates().values();
            auto iterator = values.makeAsyncIterator();
            while (true) {
                auto receiving = iterator.next();
                auto state = co_await std::move(receiving);
                // Ends the observer when the states run out or when a cancellation came during the
                // wait; the state just received is then not reported.
                if (!state || co_await platform::isCancelled()) {
                    co_return;
                }
                const auto presence = presenceOf(*state);
                // An unknown state keeps the presence reported before instead of counting as
                // background.
                if (!presence) {
                    continue;
                }
                if (auto self = weakSelf.lock()) {
                    auto changing =
                        self->isolated<void>([presence = *presence](DefaultWebSocketService& service) {
                            return service.presenceChanged(presence);
                        });
                    self.reset();
                    co_await std::move(changing);
                }
            }
        });
}

platform::Awaitable<std::optional<Presence::State>> DefaultWebSocketService::presenceState() {
    return isolated<std::optional<Presence::State>>(
        [](DefaultWebSocketService& self) -> platform::Awaitable<std::optional<Presence::State>> {
            co_return self.presenceState_;
        });
}

platform::Awaitable<void> DefaultWebSocketService::presenceChanged(Presence::State state) {
    // Duplicates are filtered again because different application states can share a presence:
    // going from one background-like state to another passes removeDuplicates but changes nothing
    // here. The first state gets through, since an empty optional equals no value.
    if (presenceState_ == state) {
        co_return;
    }
    presenceState_ = state;
    // Before the connect went out, storing the state is enough, as the connect command will carry
    // it. Afterwards the server learns of a change only through a presence command of its own.
    if (hasSentConnectCommand_) {
        auto sending = sendCommands({WebSocketTopic::Command::presence(Presence{state})});
        co_await std::move(sending);
    }
}

} // namespace vtr
