/*
 * Measures the first connection of the WebSocket and one ping through it as a chain of stages,
 * each timed from an instant stored by the stage before. The start instant gates the URL stage,
 * its time gates the connected stage, and that stage launches a detached task which records the
 * send time and asks the backend for a ping. An incoming payload is then matched against the
 * object's id. Stages arriving early are ignored without being marked as handled, so a later
 * occurrence can still be measured.
 */
#include "APIClient/PubSub/WebSocketShadowPingService.h"

#include "APIClient/PubSub/WebSocketRegisterAPI.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Foundation/UUID.h"

#include <chrono>
#include <exception>
#include <utility>

namespace vtr {

namespace {

constexpr const char* tagKeyPrefix = "ios.";

Log::MetricOptions toConsole() {
    Log::MetricOptions options{};
    options.logToConsole = true;
    return options;
}

} // namespace

const Log& shadowPingLog() {
    static const Log log("shadow_ping");
    return log;
}

std::shared_ptr<WebSocketShadowPingService>
WebSocketShadowPingService::make(std::shared_ptr<API> api, std::optional<std::string> pingID,
                                 Dependencies dependencies) {
    if (!dependencies.clock) {
        // The empty deleter makes this pointer a non-owning view of the shared clock, which is not
        // this object's to delete.
        dependencies.clock = std::shared_ptr<platform::Clock>(&platform::Clock::continuous(), [](auto*) {});
    }
    if (!dependencies.sendShadowPing) {
        dependencies.sendShadowPing =
            [weakAPI = std::weak_ptr<API>(api)](std::string id) -> platform::Awaitable<void> {
            if (auto api = weakAPI.lock()) {
                auto sending = vtr::sendShadowPing(*api, std::move(id));
                co_await std::move(sending);
            }
        };
    }
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<WebSocketShadowPingService>(new WebSocketShadowPingService(
        std::move(api), pingID.value_or(platform::UUID().uuidString()), std::move(dependencies)));
}

WebSocketShadowPingService::WebSocketShadowPingService(std::shared_ptr<API> api, std::string pingID,
                                                       Dependencies dependencies)
    : api_(std::move(api)), pingID_(std::move(pingID)), dependencies_(std::move(dependencies)) {}

double WebSocketShadowPingService::millisecondsSince(platform::Clock::Instant start) const {
    // The cast drops fractions of a millisecond: 12.9 ms is recorded as 12.0.
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock().now() - start).count());
}

void WebSocketShadowPingService::start() {
    if (connectionStartTime_) {
        return;
    }
    connectionStartTime_ = clock().now();
    shadowPingLog().count("init", 1, tagKeyPrefix, {}, toConsole());
}

void WebSocketShadowPingService::setConnectionStatus(WebSocketConnectionStatus status) {
    if (status == connectionStatus_) {
        return;
    }
    // Stored first, because statusChanged() reads the new value from the member.
    connectionStatus_ = std::move(status);
    statusChanged();
}

void WebSocketShadowPingService::statusChanged() {
    using Status = WebSocketConnectionStatus;
    if (std::holds_alternative<Status::ReceivedURL>(connectionStatus_.value())) {
        if (hasHandledReceivedURL_ || !connectionStartTime_) {
            return;
        }
        hasHandledReceivedURL_ = true;
        receivedURLTime_ = clock().now();
        shadowPingLog().hist("get_socket_url", millisecondsSince(*connectionStartTime_), tagKeyPrefix, {},
                             toConsole());
    } else if (std::holds_alternative<Status::Connected>(connectionStatus_.value())) {
        if (hasHandledConnected_ || !receivedURLTime_) {
            return;
        }
        hasHandledConnected_ = true;
        connectedTime_ = clock().now();
        shadowPingLog().hist("connect", millisecondsSince(*receivedURLTime_), tagKeyPrefix, {}, toConsole());
        pingTask_ =
            runDetachedTask([send = dependencies_.sendShadowPing, id = pingID_](
                                const WeakBox<WebSocketShadowPingService>& box) -> platform::Awaitable<void> {
                // The time is written before the request goes out, so an echo arriving before the
                // request returns can still be measured. The closure has its own copies of the
                // sender and id, so the request does not depend on this object.
                if (auto self = box.value()) {
                    self->sentPingTime_ = self->clock().now();
                }
                shadowPingLog().count("send_ping", 1, tagKeyPrefix, {}, toConsole());
                try {
                    auto sending = send(id);
                    co_await std::move(sending);
                } catch (...) {
                    shadowPingLog().error("Failed to send shadow ping",
                                          {.error = LoggedError(std::current_exception())});
                }
            });
    }
}

void WebSocketShadowPingService::handle(const WebSocketPayload& payload) {
    std::optional<WebSocketPingEvent> ping;
    try {
        ping = WebSocketPingEvent::fromPayload(payload);
    } catch (...) {
        shadowPingLog().error("Failed decoding event", {.error = LoggedError(std::current_exception())});
        return;
    }
    // Once a ping has been measured, later ones stop here, before the id comparison and its
    // warning.
    if (!ping || hasHandledPing_) {
        return;
    }
    if (ping->id != pingID_) {
        shadowPingLog().warn("ping ID does not match: " + ping->id + " != " + pingID_);
        return;
    }
    if (!sentPingTime_) {
        return;
    }
    hasHandledPing_ = true;
    shadowPingLog().hist("receive_ping", millisecondsSince(*sentPingTime_), tagKeyPrefix, {}, toConsole());
}

} // namespace vtr
