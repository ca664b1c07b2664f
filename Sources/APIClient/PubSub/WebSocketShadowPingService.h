#pragma once

#include "APIClient/Client/AccountAgnosticAPI.h"
#include "APIClient/PubSub/WebSocketModels.h"
#include "FoundationToolbelt/TaskAttachable.h"
#include "VTRLogging/Log.h"

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Task.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vtr {

/// The log of the shadow ping's metrics and records: "shadow_ping", made on first use.
const Log& shadowPingLog();

/// Times the stages of the pub/sub service's first connection and one ping through it, as metrics
/// on `shadowPingLog()` (tag-key prefix "ios."): the count "init" at the first `start()`, the
/// millisecond histograms "get_socket_url" (start to the first `receivedURL`) and "connect" (to the
/// first `connected`), then the count "send_ping" as it asks the backend to echo a ping with its
/// own id, and the histogram "receive_ping" when that ping arrives on the WebSocket. Each stage is
/// measured at most once per object and needs the stage before it; reconnections measure nothing.
///
/// State lives on the main queue: every entry point runs there.
class WebSocketShadowPingService final : public std::enable_shared_from_this<WebSocketShadowPingService>,
                                         public TaskAttachable<WebSocketShadowPingService> {
public:
    struct Dependencies {
        /// The clock of every measurement: the continuous clock.
        std::shared_ptr<platform::Clock> clock;
        /// `sendShadowPing(api, id)`.
        std::function<platform::Awaitable<void>(std::string)> sendShadowPing;
    };

    /// `pingID` is a new UUID's text unless given.
    static std::shared_ptr<WebSocketShadowPingService> make(std::shared_ptr<API> api,
                                                            std::optional<std::string> pingID = std::nullopt,
                                                            Dependencies dependencies = {});

    const std::string& pingID() const { return pingID_; }

    /// Notes the start instant and counts "init", the first time only.
    void start();
    /// The pub/sub service's status; a value equal to the last one changes nothing.
    void setConnectionStatus(WebSocketConnectionStatus status);
    const WebSocketConnectionStatus& connectionStatus() const { return connectionStatus_; }
    /// A message that belongs to no topic: the ping with this object's id is measured once.
    void handle(const WebSocketPayload& payload);

    /// The task of the ping request started at the first `connected`; invalid before.
    const platform::Task<void>& pingTask() const { return pingTask_; }

private:
    WebSocketShadowPingService(std::shared_ptr<API> api, std::string pingID, Dependencies dependencies);
    void statusChanged();
    platform::Clock& clock() const { return *dependencies_.clock; }
    double millisecondsSince(platform::Clock::Instant start) const;

    const std::shared_ptr<API> api_;
    const std::string pingID_;
    const Dependencies dependencies_;

    // Main queue only.
    WebSocketConnectionStatus connectionStatus_ = WebSocketConnectionStatus::disconnected();
    bool hasHandledReceivedURL_ = false;
    bool hasHandledConnected_ = false;
    bool hasHandledPing_ = false;
    std::optional<platform::Clock::Instant> connectionStartTime_;
    std::optional<platform::Clock::Instant> receivedURLTime_;
    std::optional<platform::Clock::Instant> connectedTime_;
    std::optional<platform::Clock::Instant> sentPingTime_;
    platform::Task<void> pingTask_;
};

} // namespace vtr
