#pragma once

#include "APIClient/Client/AccountAgnosticAPI.h"

#include "Platform/Coding/Coding.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/URL.h"

#include <string>

namespace vtr {

/// The pub/sub service's answer to a registration: {"websocket_url": "<url>"}; other members are
/// ignored.
struct WebSocketRegisterResponse {
    platform::URL websocketURL;

    static auto codingFields() {
        return platform::coding::fields(
            platform::coding::field("websocketUrl", &WebSocketRegisterResponse::websocketURL));
    }
    friend bool operator==(const WebSocketRegisterResponse&, const WebSocketRegisterResponse&) = default;
};

/// `base` with the path components of a pub/sub endpoint after it ("mostrel", then `endpoint`),
/// with one "/" between components whatever `base` ends with.
platform::URL mostrelURL(const platform::URL& base, std::string_view endpoint);

/// GET <base>/mostrel/ws/user through the API's request path (retry policy `standard`, 60-second
/// time-out): the address of the WebSocket to open. A body that does not decode writes one error
/// record "Cannot decode object of type WebSocketRegisterResponse." with the URL without its query
/// and throws the decoding error.
platform::Awaitable<WebSocketRegisterResponse> registerWebSocket(API& api);

/// POST <base>/mostrel/ping with {"ping_id": id} (retry policy `none`): asks the service to echo a
/// ping with this id on the WebSocket. The answer's body is not read.
platform::Awaitable<void> sendShadowPing(API& api, std::string id);

} // namespace vtr
