#pragma once

#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/Error.h"
#include "Platform/URLLoading/URLRequest.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace vtr {

/// Why a WebSocket connection refused an operation or ended.
class WebSocketError final : public platform::BridgedError {
public:
    enum class Case { closed, alreadyStarted, invalidRequest, notStreaming };

    /// A receive completed while the task had a close code: the sequence ends with it.
    static WebSocketError closed(int closeCode) { return WebSocketError(Case::closed, closeCode); }
    /// `stream(_:)` while a connection is starting or open.
    static WebSocketError alreadyStarted() { return WebSocketError(Case::alreadyStarted); }
    /// `stream(_:)` with a request without URL.
    static WebSocketError invalidRequest() { return WebSocketError(Case::invalidRequest); }
    /// A send while no connection is open.
    static WebSocketError notStreaming() { return WebSocketError(Case::notStreaming); }

    Case errorCase() const { return case_; }
    /// The close code of `closed`; 0 for the other cases.
    int closeCode() const { return closeCode_; }

    friend bool operator==(const WebSocketError& a, const WebSocketError& b) {
        return a.case_ == b.case_ && a.closeCode_ == b.closeCode_;
    }

private:
    explicit WebSocketError(Case c, int closeCode = 0)
        : BridgedError("APIClient.WebSocketError", static_cast<long>(c)), case_(c), closeCode_(closeCode) {}
    Case case_;
    int closeCode_;
};

/// The messages one connection received, as (decoded element, the message's bytes), in arrival
/// order; it may end with an error. Holding it (or iterating it) keeps the connection object alive;
/// `cancel()`, or dropping every copy and iterator, closes the connection with code 1000.
template <typename Element>
class WebSocketStream {
public:
    using Value = std::pair<Element, platform::Data>;
    using Sequence = platform::AsyncThrowingStream<Value>;

    class Iterator {
    public:
        /// The next message; nullopt at the end; throws the error the connection ended with.
        platform::Awaitable<std::optional<Value>> next() { return baseIterator_.next(); }

    private:
        friend class WebSocketStream;
        explicit Iterator(WebSocketStream base)
            : base_(std::move(base)), baseIterator_(base_.stream_.makeAsyncIterator()) {}
        // Keeps the connection object alive while iterating.
        WebSocketStream base_;
        typename Sequence::Iterator baseIterator_;
    };

    WebSocketStream(Sequence stream, std::shared_ptr<const void> retention,
                    std::function<void()> cancelHandler)
        : stream_(std::move(stream)), retention_(std::move(retention)),
          cancelHandler_(std::move(cancelHandler)) {}

    const Sequence& stream() const { return stream_; }
    const std::shared_ptr<const void>& retention() const { return retention_; }
    void cancel() const { cancelHandler_(); }
    Iterator makeAsyncIterator() const { return Iterator(*this); }

private:
    Sequence stream_;
    std::shared_ptr<const void> retention_;
    std::function<void()> cancelHandler_;
};

/// A WebSocket connection whose received messages decode as `Element`. Only objects with identity
/// implement it.
template <typename Element>
class WebSocket {
public:
    using ElementType = Element;
    virtual ~WebSocket() = default;

    /// Opens a connection for `request` and returns its messages once it is open.
    virtual platform::Awaitable<WebSocketStream<Element>> stream(platform::URLRequest request) = 0;
    /// Sends `data` as one binary message.
    virtual platform::Awaitable<void> sendData(platform::Data data) = 0;
};

} // namespace vtr
