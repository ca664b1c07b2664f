#pragma once

#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/URL.h"
#include "Platform/URLLoading/URLRequest.h"

#include <functional>
#include <utility>

namespace vtr {

/// Where the owner of a JSON WebSocket client observes every typed message sent or received, with
/// its bytes and the connection's URL. A value: copies share the handlers, which may be called
/// from any task and cannot fail; the client waits for each before it goes on.
template <typename Message>
struct JSONWebSocketDiagnosticsSink {
    using Handler = std::function<platform::Awaitable<void>(Message, platform::Data, platform::URL)>;

    Handler recordSentMessageHandler;
    Handler recordReceivedMessageHandler;

    platform::Awaitable<void> recordSentMessage(Message message, platform::Data payload,
                                                platform::URL url) const {
        co_await recordSentMessageHandler(std::move(message), std::move(payload), std::move(url));
    }
    platform::Awaitable<void> recordReceivedMessage(Message message, platform::Data rawData,
                                                    platform::URL url) const {
        auto recording = recordReceivedMessageHandler(std::move(message), std::move(rawData), std::move(url));
        co_await std::move(recording);
    }
};

} // namespace vtr
