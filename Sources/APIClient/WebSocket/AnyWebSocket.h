#pragma once

#include "APIClient/WebSocket/WebSocket.h"

#include <concepts>
#include <functional>
#include <memory>
#include <utility>

namespace vtr {

/// Any `WebSocket` of `Element`, type-erased: its calls go to the wrapped connection, which the
/// wrapper keeps alive.
template <typename Element>
class AnyWebSocket final : public WebSocket<Element> {
public:
    template <typename Wrapped>
    requires std::derived_from<Wrapped, WebSocket<Element>>
    explicit AnyWebSocket(std::shared_ptr<Wrapped> webSocket)
        : retention_(webSocket), streamHandler_([raw = webSocket.get()](platform::URLRequest request) {
              return raw->stream(std::move(request));
          }),
          sendHandler_(
              [raw = webSocket.get()](platform::Data data) { return raw->sendData(std::move(data)); }) {}

    platform::Awaitable<WebSocketStream<Element>> stream(platform::URLRequest request) override {
        return streamHandler_(std::move(request));
    }
    platform::Awaitable<void> sendData(platform::Data data) override { return sendHandler_(std::move(data)); }

    const std::shared_ptr<const void>& retention() const { return retention_; }

private:
    // The handlers reach the connection through a plain pointer: `retention_` keeps it.
    std::shared_ptr<const void> retention_;
    std::function<platform::Awaitable<WebSocketStream<Element>>(platform::URLRequest)> streamHandler_;
    std::function<platform::Awaitable<void>(platform::Data)> sendHandler_;
};

} // namespace vtr
