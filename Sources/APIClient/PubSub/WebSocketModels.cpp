/*
 * Translates between the pub/sub client's values and their JSON in both directions. Outgoing
 * commands write themselves into the encoder's current object, which lets several values share one
 * object. Incoming frames are chosen by their "type" text, and a type that is not known becomes a
 * value without content instead of an error, so one new kind does not spoil a whole array.
 * `makeTopicEvents` then turns decoded frames into events, using `makeTopic` for live messages and
 * catch-ups alike.
 */
#include "APIClient/PubSub/WebSocketModels.h"

#include "APICore/APICoding.h"
#include "CodableToolbelt/ResilientCodableEnum.h"
#include "VTRLogging/Log.h"

#include <exception>
#include <string_view>

namespace vtr {

namespace {

using platform::coding::Decoder;
using platform::coding::Encoder;

enum class FrameType { message, reply };
constexpr auto codingRawValues(FrameType) {
    return platform::coding::rawValues(std::pair{FrameType::message, "message"},
                                       std::pair{FrameType::reply, "reply"});
}

enum class ReplyType { connect, subscribe, presence };
constexpr auto codingRawValues(ReplyType) {
    return platform::coding::rawValues(std::pair{ReplyType::connect, "connect"},
                                       std::pair{ReplyType::subscribe, "subscribe"},
                                       std::pair{ReplyType::presence, "presence"});
}

// With a single value, decoding this type serves as a test that the text is "ping".
enum class PingType { ping };
constexpr auto codingRawValues(PingType) {
    return platform::coding::rawValues(std::pair{PingType::ping, "ping"});
}

// A topic payload is the service's data: its member names are kept exactly as received and written
// back the same way, whatever key rule the shared coders apply to the client's own types.
const platform::coding::DecodingOptions& payloadDecodingOptions() {
    static const platform::coding::DecodingOptions options{.textualScalars = true};
    return options;
}
const platform::coding::EncodingOptions& payloadEncodingOptions() {
    static const platform::coding::EncodingOptions options;
    return options;
}

// Names the kind for the report in `makeTopic`, so both numeric cases share one word. There is no
// default label, which lets a compiler warn when a new case is left out.
const char* jsonKind(const JSONValue& value) {
    switch (value.kind()) {
    case JSONValue::Case::string:
        return "string";
    case JSONValue::Case::integer:
    case JSONValue::Case::double_:
        return "number";
    case JSONValue::Case::boolean:
        return "boolean";
    case JSONValue::Case::object:
        return "object";
    case JSONValue::Case::array:
        return "array";
    case JSONValue::Case::null:
        break;
    }
    return "null";
}

} // namespace

void WebSocketTopic::encode(Encoder& encoder) const {
    auto container = encoder.container();
    container.encode("topicId", topicId);
    container.encodeIfPresent("offset", offset);
}

void WebSocketTopic::Presence::encode(Encoder& encoder) const {
    encoder.container().encode("state", state);
}

void WebSocketTopic::Command::encode(Encoder& encoder) const {
    std::visit(
        [&](const auto& command) {
            using C = std::decay_t<decltype(command)>;
            // The branches differ in nesting. A connect with presence gives
            // {"type":"connect","presence":{"state":"foreground"}}, while a presence update gives
            // {"type":"presence","state":"foreground"}, because there the presence writes straight
            // into the current object.
            auto container = encoder.container();
            if constexpr (std::is_same_v<C, Connect>) {
                container.encode("type", std::string("connect"));
                container.encodeIfPresent("presence", command.presence);
            } else if constexpr (std::is_same_v<C, Subscribe>) {
                container.encode("type", std::string("subscribe"));
                // The topic's members join this object, beside "type".
                command.topic.encode(encoder);
            } else {
                // This branch takes whatever is left, now `PresenceUpdate`. A new alternative
                // needs its own branch above, or it is written with the type "presence" or fails
                // to compile.
                container.encode("type", std::string("presence"));
                command.presence.encode(encoder);
            }
        },
        value);
}

void WebSocketTopic::CommandEnvelope::encode(Encoder& encoder) const {
    auto container = encoder.container();
    container.encode("id", id);
    container.encode("command", command);
}

WebSocketTopic::Frame::MessageEnvelope
WebSocketTopic::Frame::MessageEnvelope::decode(const Decoder& decoder) {
    const auto container = decoder.container();
    MessageEnvelope envelope;
    envelope.topicId = container.decode<WebSocketTopicText>("topicId");
    // The payload is looked up raw instead of decoded through the container, so that it can be
    // read with its own options and not those of the surrounding decoder.
    const auto* payload = container.find("payload");
    if (!payload) {
        throw container.keyNotFound("payload");
    }
    envelope.payload = JSONValue::decode(Decoder(*payload, payloadDecodingOptions()));
    envelope.offset = container.decodeIfPresent<WebSocketTopicText>("offset");
    return envelope;
}

std::optional<WebSocketTopic::Message>
WebSocketTopic::Frame::MessageEnvelope::makeTopic(const platform::coding::JSONEncoder& encoder) const {
    const auto* object = payload.asObject();
    // `type` stays null when the payload is not an object or has no such member. Together with the
    // text test below, payloads such as [1], {} and {"type":7} all end in the report.
    const JSONValue* type = object ? object->find("type") : nullptr;
    if (!type || !type->asString()) {
        // The payload is user content: the report says what it was, never what it held.
        std::size_t size = 0;
        // The size is only a detail of the report. If the payload cannot be written, the size
        // stays 0 and the report is still made.
        try {
            size = encoder.write(platform::coding::encodeToValue(payload, payloadEncodingOptions())).size();
        } catch (...) {
        }
        apiLog().assertionFailure(
            "Failed to decode WebSocket topic message type",
            {.attributes = Attributes{{"ios.api.websocket.payload_kind", std::string(jsonKind(payload))},
                                      {"ios.api.websocket.payload_bytes", static_cast<std::int64_t>(size)}}});
        return std::nullopt;
    }
    std::string text;
    try {
        // The entire payload object is written, including its "type", so the subscriber can decode
        // the bytes on their own.
        text = encoder.write(platform::coding::encodeToValue(payload, payloadEncodingOptions()));
    } catch (...) {
        apiLog().error("Failed to encode WebSocket topic message payload",
                       {.error = LoggedError(std::current_exception())});
        return std::nullopt;
    }
    return Message{topicId, *type->asString(), platform::Data(text.begin(), text.end()), offset};
}

WebSocketTopic::Frame::SubscribePayload
WebSocketTopic::Frame::SubscribePayload::decode(const Decoder& decoder) {
    const auto container = decoder.container();
    SubscribePayload payload;
    payload.topicId = container.decode<WebSocketTopicText>("topicId");
    payload.lastOffset = container.decodeIfPresent<WebSocketTopicText>("lastOffset");
    payload.recovered = container.decodeIfPresent<bool>("recovered");
    // A plain `decode` is enough for a member that may be absent, because the wrapper type
    // supplies the empty list.
    payload.catchups = container.decode<decltype(payload.catchups)>("catchups");
    return payload;
}

WebSocketTopic::Frame::Reply::Payload WebSocketTopic::Frame::Reply::Payload::decode(const Decoder& decoder) {
    const auto container = decoder.container();
    const ResilientCodableEnum<ReplyType> type(container.decode<std::string>("type"));
    Payload payload;
    const auto known = type.knownValue();
    // The payload returned here still has its initial kind, `unknown`, and no subscribe part. A
    // missing "type", by contrast, throws.
    if (!known) {
        apiLog().warn("Unknown WebSocket reply payload type: " + type.rawValue());
        return payload;
    }
    switch (*known) {
    case ReplyType::subscribe:
        payload.kind = Kind::subscribe;
        // The same decoder is passed on because the subscribe members sit beside "type" in one
        // object, not in a nested one.
        payload.subscribe = SubscribePayload::decode(decoder);
        break;
    case ReplyType::connect:
        // Only the kind is kept for this reply and for presence; `subscribe` stays empty, which is
        // what `makeTopicEvents` tests.
        payload.kind = Kind::connect;
        break;
    case ReplyType::presence:
        payload.kind = Kind::presence;
        break;
    }
    return payload;
}

WebSocketTopic::Frame::Reply WebSocketTopic::Frame::Reply::decode(const Decoder& decoder) {
    return Reply{decoder.container().decode<Payload>("reply")};
}

WebSocketTopic::Frame WebSocketTopic::Frame::decode(const Decoder& decoder) {
    const ResilientCodableEnum<FrameType> type(decoder.container().decode<std::string>("type"));
    if (!type.isKnown()) {
        apiLog().warn("Unknown WebSocket topic frame type: " + type.rawValue());
        return Frame{Unknown{}};
    }
    // `knownValue` holds a value here, since unknown types returned above.
    if (*type.knownValue() == FrameType::reply) {
        return Frame{Reply::decode(decoder)};
    }
    // Any known type other than `reply` lands here, so a new `FrameType` needs a branch before
    // this line.
    return Frame{MessageEnvelope::decode(decoder)};
}

const WebSocketTopicText& WebSocketTopic::Event::topicId() const {
    // The lambda's explicit return type matters: without it the id would be returned by value and
    // the outer reference would dangle. The result points into this event and lives no longer than
    // it does.
    return std::visit([](const auto& event) -> const WebSocketTopicText& { return event.topicId; }, value);
}

std::vector<WebSocketTopic::Event> makeTopicEvents(const std::vector<WebSocketTopic::Frame>& frames,
                                                   const platform::coding::JSONEncoder& encoder) {
    using Frame = WebSocketTopic::Frame;
    using Event = WebSocketTopic::Event;
    std::vector<Event> events;
    // For example, a connect reply, a usable message and a subscribe reply with two catch-ups, one
    // of them without a "type", give two events: a `Live`, then a `Catchup` holding one message.
    for (const auto& frame : frames) {
        if (const auto* envelope = std::get_if<Frame::MessageEnvelope>(&frame.value)) {
            if (auto message = envelope->makeTopic(encoder)) {
                events.push_back(Event{Event::Live{envelope->topicId, std::move(*message)}});
            }
        } else if (const auto* reply = std::get_if<Frame::Reply>(&frame.value)) {
            if (!reply->reply.subscribe) {
                continue;
            }
            const auto& subscribe = *reply->reply.subscribe;
            std::vector<WebSocketTopic::Message> messages;
            // An unusable catch-up is dropped alone; its neighbours keep their order. The event is
            // added even if none remain, so the subscriber still learns `lastOffset` and
            // `recovered`.
            for (const auto& catchup : subscribe.catchups.wrappedValue) {
                if (auto message = catchup.makeTopic(encoder)) {
                    messages.push_back(std::move(*message));
                }
            }
            events.push_back(Event{Event::Catchup{subscribe.topicId, std::move(messages),
                                                  subscribe.lastOffset, subscribe.recovered}});
        }
    }
    return events;
}

WebSocketNonTopicPayload WebSocketNonTopicPayload::decode(const Decoder& decoder) {
    return WebSocketNonTopicPayload{decoder.container().decode<std::string>("type")};
}

WebSocketPingEvent WebSocketPingEvent::decode(const Decoder& decoder) {
    const auto container = decoder.container();
    // The result is dropped on purpose: the call is there to check the type before the id is read
    // from the nested "payload" object.
    container.decode<PingType>("type");
    return WebSocketPingEvent{container.nestedContainer("payload").decode<std::string>("pingId")};
}

std::optional<WebSocketPingEvent> WebSocketPingEvent::fromPayload(const WebSocketPayload& payload) {
    // Tests the type already extracted, so messages of other types are turned away without parsing
    // their bytes.
    if (!ResilientCodableEnum<PingType>(payload.type).isKnown()) {
        return std::nullopt;
    }
    // The view copies nothing; it borrows the payload's bytes for the length of this call.
    return APICoding::decoder().decode<WebSocketPingEvent>(
        std::string_view(reinterpret_cast<const char*>(payload.payload.data()), payload.payload.size()));
}

std::string WebSocketConnectionStatus::description() const {
    return std::visit(
        [](const auto& status) -> std::string {
            using S = std::decay_t<decltype(status)>;
            if constexpr (std::is_same_v<S, ReceivedURL>) {
                return "receivedURL(" + status.url.absoluteString() + ")";
            } else if constexpr (std::is_same_v<S, Connecting>) {
                return "connecting(" + std::to_string(status.attempt) + ")";
            } else if constexpr (std::is_same_v<S, Disconnected>) {
                return "disconnected";
            } else {
                // Stands for `Connected`. Another status without its own branch would also be
                // described as "connected".
                return "connected";
            }
        },
        value_);
}

} // namespace vtr
