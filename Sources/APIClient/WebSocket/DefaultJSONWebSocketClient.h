#pragma once

#include "APIClient/WebSocket/DefaultWebSocket.h"
#include "APIClient/WebSocket/JSONWebSocketDiagnosticsSink.h"

#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Locked.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vtr {

/// The client-facing form of one WebSocket connection whose messages are JSON documents of type
/// `T`: it opens the connection, hands out the received (value, bytes) pairs, sends text, and with
/// a diagnostics sink reports every received message before delivering it and every sent text that
/// carries its typed message, with the connection's URL. Every error of the connection reaches the
/// caller unchanged.
template <typename T>
class DefaultJSONWebSocketClient {
public:
    using Value = std::pair<T, platform::Data>;
    using Stream = platform::AsyncThrowingStream<Value>;
    using Sink = JSONWebSocketDiagnosticsSink<T>;

    DefaultJSONWebSocketClient(Log log, platform::coding::JSONDecoder decoder,
                               platform::URLSessionConfiguration configuration,
                               std::optional<Sink> diagnostics, platform::Duration pingInterval,
                               DefaultWebSocketBase::Dependencies dependencies = {})
        : webSocket_(DefaultWebSocket<T>::make(std::move(log), std::move(decoder), std::move(configuration),
                                               pingInterval, std::move(dependencies))),
          diagnostics_(std::move(diagnostics)) {}

    const std::shared_ptr<DefaultWebSocket<T>>& webSocket() const { return webSocket_; }
    /// The URL of the open connection's request: set by a successful `stream(_:)`, cleared by
    /// `stop()`; a connection that ends by itself leaves it.
    std::optional<platform::URL> activeURL() const { return activeURL_.load(); }

    /// Opens the connection. Without a sink the connection's own sequence is returned; with one, a
    /// sequence fed by one forwarding task that reports each message and then delivers it. Ending
    /// either (or dropping it) closes the connection with code 1000.
    platform::Awaitable<Stream> stream(platform::URLRequest request) {
        // Each call is made before its co_await: g++ 12 destroys the arguments of a call inside one
        // twice.
        auto opening = webSocket_->stream(request);
        auto opened = co_await std::move(opening);
        const auto url = *request.url;
        activeURL_.store(url);
        if (!diagnostics_) {
            co_return opened.stream();
        }
        auto [forwarded, continuation] = Stream::makeStream();
        auto forwarding = std::make_shared<platform::Task<void>>();
        continuation.setOnTermination([opened, forwarding](auto) {
            opened.cancel();
            forwarding->cancel();
        });
        *forwarding = platform::Task<void>::spawn(
            [opened, continuation, sink = *diagnostics_, url]() -> platform::Awaitable<void> {
                auto iterator = opened.makeAsyncIterator();
                try {
                    while (auto next = co_await iterator.next()) {
                        auto recording = sink.recordReceivedMessage(next->first, next->second, url);
                        co_await std::move(recording);
                        continuation.yield(std::move(*next));
                    }
                    continuation.finish();
                } catch (...) {
                    continuation.finish(std::current_exception());
                }
            });
        co_return forwarded;
    }

    /// Sends `text` as one text message; with a sink, a typed `message` and an open connection's
    /// URL, then reports it. A failed send reports nothing.
    platform::Awaitable<void> sendText(std::string text, std::optional<T> message = std::nullopt) {
        if (!diagnostics_ || !message) {
            auto sending = webSocket_->sendText(std::move(text));
            co_await std::move(sending);
            co_return;
        }
        auto sending = webSocket_->sendText(text);
        co_await std::move(sending);
        if (auto url = activeURL_.load()) {
            auto recording = diagnostics_->recordSentMessage(
                std::move(*message), platform::Data(text.begin(), text.end()), std::move(*url));
            co_await std::move(recording);
        }
    }

    /// Closes the connection (never fails) and forgets its URL.
    platform::Awaitable<void> stop() {
        co_await webSocket_->stop();
        activeURL_.store(std::nullopt);
    }

private:
    const std::shared_ptr<DefaultWebSocket<T>> webSocket_;
    const std::optional<Sink> diagnostics_;
    platform::Locked<std::optional<platform::URL>> activeURL_;
};

} // namespace vtr
