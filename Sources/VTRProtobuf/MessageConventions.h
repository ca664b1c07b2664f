#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Hasher.h"

#include <google/protobuf/any.pb.h>
#include <google/protobuf/generated_enum_reflection.h>
#include <google/protobuf/message.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

/// What every analytics message and enumeration offers beyond the protocol-buffers runtime, over
/// the runtime's reflection, so that it holds for every generated type alike. The generated C++
/// types keep protoc's names (`protobuf_analytics_events::v1::FerneTabGroupAction`); their
/// accessors give presence (`has_`, `clear_`), the binary form and the text form.
namespace vtr::proto {

/// Equality of two messages of any types; false, never a failure, when the types differ.
/// Otherwise the declared fields compare in declaration order: both absent is equal, absent and
/// present is unequal even when the present value is the default; numbers compare as numbers
/// (a NaN is unequal to itself, 0 equals -0), strings as Unicode text under canonical equivalence
/// (precomposed "é" equals "e" and U+0301), bytes (a packed event's) byte for byte, enumeration
/// values by number, messages by this equality, lists element by element, maps by key whatever
/// their order, in time linear in their entries. Then the unknown fields compare as the bytes
/// they are written as, which must be identical.
///
/// The messages that keep their fields in shared storage (`ConvoraTurnFinish`,
/// `ConvoraVoiceSession`, `ConvoraVoiceConnectionSetup`, `ConvoraVoiceConnectionSetupData`,
/// `ConvoraDictationSessionSummary`, `ConvoraTurnTerminalError`) equal a copy until either is
/// changed, whatever their fields hold: the fields of a shared storage are not compared. The
/// generated classes hold their fields inline, so this is decided from what is written: two such
/// messages whose fields and unknown bytes are written identically are equal.
bool equal(const google::protobuf::Message& lhs, const google::protobuf::Message& rhs);

/// Feeds a message into `hasher` so that equal messages hash alike: every field that is written
/// (present, or a non-empty list or map), in field-number order, as its number and then its
/// value (enumerations by number, -0 as 0, strings in their NFC form, bytes as they are, map
/// entries whatever their order), then the unknown bytes.
void combine(platform::Hasher& hasher, const google::protobuf::Message& message);

/// The hash of one message, agreeing with `equal`.
std::size_t hashValue(const google::protobuf::Message& message);

/// The message's type, by full name ("protobuf_analytics_events.v1.FerneTabGroupAction"), and
/// nothing of its content: this is the form in which a message may reach a log. (The runtime's
/// `operator<<` and `DebugString` print every field.)
std::string debugDescription(const google::protobuf::Message& message);

/// Every declared value of an enumeration in declaration order, starting with the value
/// numbered 0; a number that the enumeration does not declare is never part of it.
template <typename Enum>
requires google::protobuf::is_proto_enum<Enum>::value std::vector<Enum> allValues() {
    const google::protobuf::EnumDescriptor* descriptor = google::protobuf::GetEnumDescriptor<Enum>();
    std::vector<Enum> values;
    values.reserve(static_cast<std::size_t>(descriptor->value_count()));
    for (int i = 0; i < descriptor->value_count(); ++i)
        values.push_back(static_cast<Enum>(descriptor->value(i)->number()));
    return values;
}

/// A message that could not be written or read in one of its forms; the description is the
/// runtime's.
class MessageCodingError : public platform::Error {
public:
    explicit MessageCodingError(std::string description) : description_(std::move(description)) {}
    std::string description() const override { return description_; }
    std::string domain() const override { return "VTRProtobuf.MessageCodingError"; }
    long code() const override { return 0; }

private:
    std::string description_;
};

/// The canonical JSON form, compact: fields under their JSON names ("isCollapsed"), only the
/// fields that are written, enumeration values by name and an undeclared number as that number,
/// a packed event with "@type" first. Throws `MessageCodingError` when a packed event's type is
/// not in the generated pool, and when the text would nest objects deeper than `decodeJSON`
/// reads (100, reached by packing events inside events), before writing any of it.
std::string jsonString(const google::protobuf::Message& message);

/// Reads the canonical JSON form into `message`, replacing its content. A name that no field
/// or value carries is an error, as is malformed text; both throw `MessageCodingError`.
void decodeJSON(std::string_view json, google::protobuf::Message& message);

template <typename T>
requires std::is_base_of_v<google::protobuf::Message, T> T decodeJSON(std::string_view json) {
    T message;
    decodeJSON(json, message);
    return message;
}

/// Packs an event into `google.protobuf.Any`: its type URL is the standard prefix, a slash and
/// the event's full name; its value the event's binary form. Throws `MessageCodingError` when
/// the event cannot be written (larger than the binary form allows).
google::protobuf::Any pack(const google::protobuf::Message& event);

/// The event packed in `any`, or nothing when it holds another type or bytes that do not decode.
template <typename T>
requires std::is_base_of_v<google::protobuf::Message, T> std::optional<T>
unpack(const google::protobuf::Any& any) {
    T event;
    if (!any.UnpackTo(&event))
        return std::nullopt;
    return event;
}

} // namespace vtr::proto
