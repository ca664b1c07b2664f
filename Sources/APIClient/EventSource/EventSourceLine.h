#pragma once

#include "Platform/Concurrency/AsyncSequence.h"
#include "Platform/Foundation/Error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vtr {

/// The line announces that the stream goes on over a WebSocket (a JSON object whose first member
/// is "wss_url"); it carries the raw line.
class EventSourceLineError final : public platform::BridgedError {
public:
    static EventSourceLineError webSocketUpgrade(std::string raw) {
        return EventSourceLineError(std::move(raw));
    }
    /// The raw line of `webSocketUpgrade`, its one case.
    const std::string& webSocketUpgradeLine() const { return raw_; }

private:
    explicit EventSourceLineError(std::string raw)
        : BridgedError("APIClient.EventSourceLineError", 0), raw_(std::move(raw)) {}
    std::string raw_;
};

/// One line of a server-sent-event stream, classified.
class EventSourceLine {
public:
    struct Content {
        struct Comment {
            std::string text;
        };
        struct Data {
            std::string text;
        };
        struct Id {
            std::string text;
        };
        struct Event {
            std::string text;
        };
        /// Kept as text, never read as a number.
        struct Retry {
            std::string text;
        };
        struct Unknown {
            std::string name;
            std::string value;
        };
        struct EmptyLine {};
        /// A "data" field whose value is exactly "[DONE]".
        struct Done {};
        enum class Case { comment, data, id, event, retry, unknown, emptyLine, done };

        std::variant<Comment, Data, Id, Event, Retry, Unknown, EmptyLine, Done> value;
        Case kind() const { return static_cast<Case>(value.index()); }
    };

    /// Classifies one line, given without its terminator: a line that is a JSON object as a whole
    /// (whitespace around it aside) is data; "name: value" fields lose one space after the colon;
    /// a leading colon makes a comment. Throws `EventSourceLineError::webSocketUpgrade` for a line
    /// whose text before its first colon is exactly `{"wss_url"`.
    explicit EventSourceLine(std::string raw);

    /// The line exactly as received.
    const std::string& raw() const { return raw_; }
    const Content& content() const { return content_; }
    Content::Case kind() const { return content_.kind(); }
    /// True only for a line that is a JSON object as a whole; its content is then `data`.
    bool isLineDelimitedJSON() const { return isLineDelimitedJSON_; }
    /// The text of a `data` line; nullptr for any other content.
    const std::string* dataText() const;
    /// The text of an `event` line; nullptr for any other content.
    const std::string* eventText() const;

private:
    std::string raw_;
    Content content_;
    bool isLineDelimitedJSON_ = false;
};

/// Text lines (any asynchronous sequence of `std::string`) classified one by one; a line that
/// announces a WebSocket ends the sequence with `EventSourceLineError::webSocketUpgrade`.
template <platform::AsyncSequence Lines>
class EventSourceLineSequence {
public:
    explicit EventSourceLineSequence(Lines lines) : lines_(std::move(lines)) {}

    class Iterator {
        using Base = decltype(std::declval<const Lines&>().makeAsyncIterator());

    public:
        platform::Awaitable<std::optional<EventSourceLine>> next() { return advance(base_); }
        /// The next line when the base has it at hand (its `nextIfReady()`), classified without
        /// waiting; nothing when the base needs more input or has ended, which `next()` then tells.
        std::optional<EventSourceLine> nextIfReady() requires requires(Base& base) { base.nextIfReady(); }
        {
            auto line = base_->nextIfReady();
            if (!line)
                return std::nullopt;
            return EventSourceLine(std::move(*line));
        }

    private:
        friend class EventSourceLineSequence;
        explicit Iterator(Base base) : base_(std::make_shared<Base>(std::move(base))) {}
        static platform::Awaitable<std::optional<EventSourceLine>> advance(std::shared_ptr<Base> base) {
            auto line = co_await base->next();
            if (!line)
                co_return std::nullopt;
            co_return EventSourceLine(std::move(*line));
        }
        std::shared_ptr<Base> base_;
    };

    Iterator makeAsyncIterator() const { return Iterator(lines_.makeAsyncIterator()); }

private:
    Lines lines_;
};

} // namespace vtr
