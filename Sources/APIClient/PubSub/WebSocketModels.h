#pragma once

#include "CodableToolbelt/ResilientDefault.h"
#include "CoreToolbelt/Either.h"
#include "CoreToolbelt/JSON/JSONValue.h"

#include "Platform/Coding/Coding.h"
#include "Platform/Coding/JSON.h"
#include "Platform/Coding/Tagged.h"
#include "Platform/Foundation/URL.h"
#include "Platform/URLLoading/URLRequest.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// The values the pub/sub client exchanges with its service over the WebSocket, and their JSON.
// Everything here is written by `APICoding::encoder()` and read by `APICoding::decoder()`: coding
// keys are lower camel case and travel as snake_case ("topicId" is "topic_id").

namespace vtr {

struct WebSocketTopic;
/// A topic id or offset: text typed by `WebSocketTopic`, coded as a bare string. Offsets are opaque:
/// stored and handed back, never ordered or parsed.
using WebSocketTopicText = platform::coding::Tagged<WebSocketTopic, std::string>;

/// One topic subscribed to, with the offset after which messages are wanted. Written as the members
/// "topic_id" and "offset" (left out when absent) of whatever object the encoder is writing, which
/// is how a subscribe command carries them beside its "type". Never read from the wire.
struct WebSocketTopic {
    WebSocketTopicText topicId;
    std::optional<WebSocketTopicText> offset;

    friend bool operator==(const WebSocketTopic&, const WebSocketTopic&) = default;
    void encode(platform::coding::Encoder& encoder) const;

    /// The application's presence: an object with the one member "state".
    struct Presence {
        enum class State { foreground, background };
        friend constexpr auto codingRawValues(State) {
            return platform::coding::rawValues(std::pair{State::foreground, "foreground"},
                                               std::pair{State::background, "background"});
        }
        State state;

        friend bool operator==(const Presence&, const Presence&) = default;
        void encode(platform::coding::Encoder& encoder) const;
    };

    struct Command;
    struct CommandEnvelope;

    /// One message of a topic, made from an envelope by `makeTopic`: the topic id, the payload's
    /// "type", the payload object re-encoded (its member names as received) and the offset.
    struct Message {
        WebSocketTopicText id;
        std::string type;
        platform::Data payload;
        std::optional<WebSocketTopicText> offset;

        friend bool operator==(const Message&, const Message&) = default;
    };

    /// One element of an incoming array of frames, selected by its "type": "message", "reply", or
    /// any other text (`unknown`, with one warn record on the "api" log).
    struct Frame {
        /// "topic_id" (required), "payload" (required, any JSON value), "offset" (optional).
        struct MessageEnvelope {
            WebSocketTopicText topicId;
            JSONValue payload;
            std::optional<WebSocketTopicText> offset;

            friend bool operator==(const MessageEnvelope&, const MessageEnvelope&) = default;
            static MessageEnvelope decode(const platform::coding::Decoder& decoder);
            /// The message this envelope carries, when its payload is an object with a text "type";
            /// else none, after an assertion report (never the payload: its JSON kind and size) or
            /// an error record when the payload cannot be written. Never throws.
            std::optional<Message> makeTopic(const platform::coding::JSONEncoder& encoder) const;
        };

        /// A subscribe reply: "topic_id", "last_offset", "recovered" and "catchups" (absent or null
        /// is the empty list, marked as a default).
        struct SubscribePayload {
            WebSocketTopicText topicId;
            std::optional<WebSocketTopicText> lastOffset;
            std::optional<bool> recovered;
            ResilientDefaultValueDecodable<ResilientDefault::EmptyArray<MessageEnvelope>> catchups;

            friend bool operator==(const SubscribePayload&, const SubscribePayload&) = default;
            static SubscribePayload decode(const platform::coding::Decoder& decoder);
        };

        /// A "reply" frame: the member "reply", an object selected by its own "type".
        struct Reply {
            struct Payload {
                enum class Kind { subscribe, connect, presence, unknown };
                Kind kind = Kind::unknown;
                /// For `subscribe`.
                std::optional<SubscribePayload> subscribe;

                friend bool operator==(const Payload&, const Payload&) = default;
                static Payload decode(const platform::coding::Decoder& decoder);
            };
            Payload reply;

            friend bool operator==(const Reply&, const Reply&) = default;
            static Reply decode(const platform::coding::Decoder& decoder);
        };

        struct Unknown {
            friend bool operator==(const Unknown&, const Unknown&) = default;
        };
        std::variant<MessageEnvelope, Reply, Unknown> value;

        friend bool operator==(const Frame&, const Frame&) = default;
        static Frame decode(const platform::coding::Decoder& decoder);
    };

    /// What a topic's subscriber receives: the catch-up of a subscribe reply, or one live message.
    struct Event {
        struct Catchup {
            WebSocketTopicText topicId;
            std::vector<Message> messages;
            std::optional<WebSocketTopicText> offset;
            std::optional<bool> recovered;
            friend bool operator==(const Catchup&, const Catchup&) = default;
        };
        struct Live {
            WebSocketTopicText topicId;
            Message message;
            friend bool operator==(const Live&, const Live&) = default;
        };
        std::variant<Catchup, Live> value;

        const WebSocketTopicText& topicId() const;
        friend bool operator==(const Event&, const Event&) = default;
    };
};

/// One command: "connect" (with "presence" when given), "subscribe" (the topic's members beside
/// "type") or "presence" ("state" beside "type").
struct WebSocketTopic::Command {
    struct Connect {
        std::optional<Presence> presence;
        friend bool operator==(const Connect&, const Connect&) = default;
    };
    struct Subscribe {
        WebSocketTopic topic;
        friend bool operator==(const Subscribe&, const Subscribe&) = default;
    };
    struct PresenceUpdate {
        Presence presence;
        friend bool operator==(const PresenceUpdate&, const PresenceUpdate&) = default;
    };
    std::variant<Connect, Subscribe, PresenceUpdate> value;

    static Command connect(std::optional<Presence> presence) { return {Connect{std::move(presence)}}; }
    static Command subscribe(WebSocketTopic topic) { return {Subscribe{std::move(topic)}}; }
    static Command presence(Presence presence) { return {PresenceUpdate{presence}}; }

    friend bool operator==(const Command&, const Command&) = default;
    void encode(platform::coding::Encoder& encoder) const;
};

/// A command with its number on the connection: {"id": ..., "command": {...}}.
struct WebSocketTopic::CommandEnvelope {
    std::int64_t id = 0;
    Command command;

    friend bool operator==(const CommandEnvelope&, const CommandEnvelope&) = default;
    void encode(platform::coding::Encoder& encoder) const;
};

/// The events a list of frames carries, in frame order, at most one per frame: `live` for a message
/// whose payload makes a message, `catchup` for a subscribe reply (also with no messages left);
/// nothing for other replies and unknown frames. Never throws.
std::vector<WebSocketTopic::Event> makeTopicEvents(const std::vector<WebSocketTopic::Frame>& frames,
                                                   const platform::coding::JSONEncoder& encoder);

/// An incoming JSON object whose "type" is a string: a message that belongs to no topic.
struct WebSocketNonTopicPayload {
    std::string type;

    friend bool operator==(const WebSocketNonTopicPayload&, const WebSocketNonTopicPayload&) = default;
    static WebSocketNonTopicPayload decode(const platform::coding::Decoder& decoder);
};

/// A message that belongs to no topic: its "type" and the whole message's bytes as received.
struct WebSocketPayload {
    std::string type;
    platform::Data payload;

    friend bool operator==(const WebSocketPayload&, const WebSocketPayload&) = default;
};

/// The element type of the pub/sub connection: an object with a text "type" (tried first), else an
/// array of frames.
using WebSocketMessage = Either<WebSocketNonTopicPayload, std::vector<WebSocketTopic::Frame>>;

/// The ping the service echoes for a shadow ping: {"type":"ping","payload":{"ping_id":"..."}}.
struct WebSocketPingEvent {
    std::string id;

    /// No event when the payload's type is not "ping" (nothing logged); else the ping read from the
    /// payload's bytes with `APICoding::decoder()`, whose error is thrown.
    static std::optional<WebSocketPingEvent> fromPayload(const WebSocketPayload& payload);

    friend bool operator==(const WebSocketPingEvent&, const WebSocketPingEvent&) = default;
    static WebSocketPingEvent decode(const platform::coding::Decoder& decoder);
};

/// The connection status the pub/sub service publishes.
class WebSocketConnectionStatus {
public:
    struct ReceivedURL {
        platform::URL url;
        friend bool operator==(const ReceivedURL&, const ReceivedURL&) = default;
    };
    struct Connecting {
        /// Counted from 1.
        std::int64_t attempt = 1;
        friend bool operator==(const Connecting&, const Connecting&) = default;
    };
    struct Disconnected {
        friend bool operator==(const Disconnected&, const Disconnected&) = default;
    };
    struct Connected {
        friend bool operator==(const Connected&, const Connected&) = default;
    };
    using Case = std::variant<ReceivedURL, Connecting, Disconnected, Connected>;

    static WebSocketConnectionStatus receivedURL(platform::URL url) { return {ReceivedURL{std::move(url)}}; }
    static WebSocketConnectionStatus connecting(std::int64_t attempt) { return {Connecting{attempt}}; }
    static WebSocketConnectionStatus disconnected() { return {Disconnected{}}; }
    static WebSocketConnectionStatus connected() { return {Connected{}}; }

    const Case& value() const { return value_; }
    /// "receivedURL(<url>)", "connecting(<n>)", "disconnected", "connected".
    std::string description() const;
    friend bool operator==(const WebSocketConnectionStatus&, const WebSocketConnectionStatus&) = default;

private:
    WebSocketConnectionStatus(Case value) : value_(std::move(value)) {}
    Case value_;
};

} // namespace vtr

// The client's values travel one way only: what it sends is never read, what it reads is never sent.
namespace vtr::detail {
template <typename T>
struct EncodedByMember {
    static void encode(const T& value, platform::coding::Encoder& encoder) { value.encode(encoder); }
};
template <typename T>
struct DecodedByMember {
    static T decode(const platform::coding::Decoder& decoder) { return T::decode(decoder); }
};
} // namespace vtr::detail

namespace platform::coding {
template <>
struct Coding<vtr::WebSocketTopic> : vtr::detail::EncodedByMember<vtr::WebSocketTopic> {};
template <>
struct Coding<vtr::WebSocketTopic::Presence> : vtr::detail::EncodedByMember<vtr::WebSocketTopic::Presence> {};
template <>
struct Coding<vtr::WebSocketTopic::Command> : vtr::detail::EncodedByMember<vtr::WebSocketTopic::Command> {};
template <>
struct Coding<vtr::WebSocketTopic::CommandEnvelope>
    : vtr::detail::EncodedByMember<vtr::WebSocketTopic::CommandEnvelope> {};
template <>
struct Coding<vtr::WebSocketTopic::Frame> : vtr::detail::DecodedByMember<vtr::WebSocketTopic::Frame> {};
template <>
struct Coding<vtr::WebSocketTopic::Frame::MessageEnvelope>
    : vtr::detail::DecodedByMember<vtr::WebSocketTopic::Frame::MessageEnvelope> {};
template <>
struct Coding<vtr::WebSocketTopic::Frame::SubscribePayload>
    : vtr::detail::DecodedByMember<vtr::WebSocketTopic::Frame::SubscribePayload> {};
template <>
struct Coding<vtr::WebSocketTopic::Frame::Reply>
    : vtr::detail::DecodedByMember<vtr::WebSocketTopic::Frame::Reply> {};
template <>
struct Coding<vtr::WebSocketTopic::Frame::Reply::Payload>
    : vtr::detail::DecodedByMember<vtr::WebSocketTopic::Frame::Reply::Payload> {};
template <>
struct Coding<vtr::WebSocketNonTopicPayload> : vtr::detail::DecodedByMember<vtr::WebSocketNonTopicPayload> {};
template <>
struct Coding<vtr::WebSocketPingEvent> : vtr::detail::DecodedByMember<vtr::WebSocketPingEvent> {};
} // namespace platform::coding
