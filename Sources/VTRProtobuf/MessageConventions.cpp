#include "VTRProtobuf/MessageConventions.h"

#include "CoreToolbelt/JSON/CanonicalText.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vtr::proto {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

/// Calls `visit` with one value of `field`: the singular value when `index` is negative,
/// otherwise the list element at `index`. Enumeration values arrive as their numbers, strings
/// as std::string, messages as `const Message&`.
template <typename Visit>
decltype(auto) withValue(const Message& message, const FieldDescriptor* field, int index, Visit&& visit) {
    const Reflection* r = message.GetReflection();
    const bool singular = index < 0;
    switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
        return visit(singular ? r->GetInt32(message, field) : r->GetRepeatedInt32(message, field, index));
    case FieldDescriptor::CPPTYPE_INT64:
        return visit(singular ? r->GetInt64(message, field) : r->GetRepeatedInt64(message, field, index));
    case FieldDescriptor::CPPTYPE_UINT32:
        return visit(singular ? r->GetUInt32(message, field) : r->GetRepeatedUInt32(message, field, index));
    case FieldDescriptor::CPPTYPE_UINT64:
        return visit(singular ? r->GetUInt64(message, field) : r->GetRepeatedUInt64(message, field, index));
    case FieldDescriptor::CPPTYPE_DOUBLE:
        return visit(singular ? r->GetDouble(message, field) : r->GetRepeatedDouble(message, field, index));
    case FieldDescriptor::CPPTYPE_FLOAT:
        return visit(singular ? r->GetFloat(message, field) : r->GetRepeatedFloat(message, field, index));
    case FieldDescriptor::CPPTYPE_BOOL:
        return visit(singular ? r->GetBool(message, field) : r->GetRepeatedBool(message, field, index));
    case FieldDescriptor::CPPTYPE_ENUM:
        return visit(singular ? r->GetEnumValue(message, field)
                              : r->GetRepeatedEnumValue(message, field, index));
    case FieldDescriptor::CPPTYPE_STRING:
        return visit(singular ? r->GetString(message, field) : r->GetRepeatedString(message, field, index));
    case FieldDescriptor::CPPTYPE_MESSAGE:
        break;
    }
    return visit(singular ? r->GetMessage(message, field) : r->GetRepeatedMessage(message, field, index));
}

bool equalValues(const Message& lhs, int lhsIndex, const Message& rhs, int rhsIndex,
                 const FieldDescriptor* field) {
    return withValue(lhs, field, lhsIndex, [&](const auto& l) {
        return withValue(rhs, field, rhsIndex, [&](const auto& r) {
            using L = std::decay_t<decltype(l)>;
            using R = std::decay_t<decltype(r)>;
            if constexpr (!std::is_same_v<L, R>)
                return false; // one field has one kind: not reached
            else if constexpr (std::is_same_v<L, Message>)
                return equal(l, r);
            else if constexpr (std::is_same_v<L, std::string>)
                return field->type() == FieldDescriptor::TYPE_BYTES
                           ? l == r
                           : vtr::detail::isCanonicallyEquivalent(l, r);
            else
                return l == r;
        });
    });
}

void combineValue(platform::Hasher& hasher, const Message& message, const FieldDescriptor* field, int index) {
    withValue(message, field, index, [&](const auto& value) {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, Message>)
            hasher.combineWord(hashValue(value));
        else if constexpr (std::is_same_v<V, std::string>) {
            if (field->type() == FieldDescriptor::TYPE_BYTES)
                hasher.combine(value);
            else
                vtr::detail::combineCanonically(hasher, value); // canonically equivalent texts alike
        } else {
            hasher.combine(value); // -0 hashes as 0
        }
    });
}

/// The hash of one map entry, its key and then its value; equal entries hash alike.
std::uint64_t entryHash(const Message& entry) {
    platform::Hasher hasher;
    combineValue(hasher, entry, entry.GetDescriptor()->map_key(), -1);
    combineValue(hasher, entry, entry.GetDescriptor()->map_value(), -1);
    return hasher.finalize();
}

bool equalMaps(const Message& lhs, const Message& rhs, const FieldDescriptor* field) {
    const Reflection* l = lhs.GetReflection();
    const Reflection* r = rhs.GetReflection();
    const int count = l->FieldSize(lhs, field);
    if (count != r->FieldSize(rhs, field))
        return false;
    // The entries of `rhs` are grouped by their hash, which normalises each key and value once.
    // The binary form can bring many canonically equivalent keys into one map, and all of them
    // fall into one group; each entry of `lhs` takes one equal entry of its group away, so no
    // entry matches twice. Within a group the first entry is equal unless hashes collide, which
    // keeps the comparison linear however many keys are equivalent.
    const FieldDescriptor* key = field->message_type()->map_key();
    const FieldDescriptor* value = field->message_type()->map_value();
    std::unordered_map<std::uint64_t, std::vector<const Message*>> rhsGroups;
    for (int i = 0; i < count; ++i) {
        const Message& entry = r->GetRepeatedMessage(rhs, field, i);
        rhsGroups[entryHash(entry)].push_back(&entry);
    }
    for (int i = 0; i < count; ++i) {
        const Message& entry = l->GetRepeatedMessage(lhs, field, i);
        const auto group = rhsGroups.find(entryHash(entry));
        if (group == rhsGroups.end())
            return false;
        auto& candidates = group->second;
        const auto match = std::find_if(candidates.begin(), candidates.end(), [&](const Message* other) {
            return equalValues(entry, -1, *other, -1, key) && equalValues(entry, -1, *other, -1, value);
        });
        if (match == candidates.end())
            return false;
        *match = candidates.back();
        candidates.pop_back();
    }
    return true;
}

bool equalFields(const Message& lhs, const Message& rhs, const FieldDescriptor* field) {
    const Reflection* l = lhs.GetReflection();
    const Reflection* r = rhs.GetReflection();
    if (field->is_map())
        return equalMaps(lhs, rhs, field);
    if (field->is_repeated()) {
        const int count = l->FieldSize(lhs, field);
        if (count != r->FieldSize(rhs, field))
            return false;
        for (int i = 0; i < count; ++i) {
            if (!equalValues(lhs, i, rhs, i, field))
                return false;
        }
        return true;
    }
    const bool present = l->HasField(lhs, field);
    if (present != r->HasField(rhs, field))
        return false;
    return !present || equalValues(lhs, -1, rhs, -1, field);
}

/// The unknown fields as they are written: in the order received, after the declared fields.
std::string unknownBytes(const Message& message) {
    std::string bytes;
    message.GetReflection()->GetUnknownFields(message).SerializeToString(&bytes);
    return bytes;
}

/// The messages that keep their fields in one storage object, which copies share until one of
/// them is changed. The generated classes hold every field inline, so a copy has fields of its
/// own; what the sharing shows, a copy equal to its source until either is changed even where a
/// field holds NaN, is kept by equality instead: two such messages whose fields are written
/// identically count as sharing their storage.
bool keepsSharedStorage(const google::protobuf::Descriptor* type) {
    static const std::unordered_set<std::string_view> names{
        "protobuf_analytics_events.v1.ConvoraVoiceConnectionSetup",
        "protobuf_analytics_events.v1.ConvoraVoiceConnectionSetupData",
        "protobuf_analytics_events.v1.ConvoraVoiceSession",
        "protobuf_analytics_events.v1.ConvoraDictationSessionSummary",
        "protobuf_analytics_events.v1.ConvoraTurnTerminalError",
        "protobuf_analytics_events.v1.ConvoraTurnFinish",
    };
    return names.contains(type->full_name());
}

/// The binary form with map entries in key order, so that two messages holding the same
/// fields give the same bytes; nothing when the message is too large to write.
std::optional<std::string> deterministicBytes(const Message& message) {
    std::string bytes;
    {
        google::protobuf::io::StringOutputStream stream(&bytes);
        google::protobuf::io::CodedOutputStream coded(&stream);
        coded.SetSerializationDeterministic(true);
        if (!message.SerializePartialToCodedStream(&coded))
            return std::nullopt;
    }
    return bytes;
}

bool writtenIdentically(const Message& lhs, const Message& rhs) {
    const auto l = deterministicBytes(lhs);
    return l && l == deterministicBytes(rhs);
}

/// How deep the JSON reader nests objects before it refuses the text (it does not count
/// arrays); the writer refuses the same depth, so what it writes can be read back.
constexpr int maximumJSONDepth = 100;

bool isAny(const Message& message) {
    return message.GetDescriptor()->well_known_type() == google::protobuf::Descriptor::WELLKNOWNTYPE_ANY;
}

/// The event packed in `any`, decoded as the JSON printer decodes it; nothing when its type is
/// not in the generated pool or its bytes do not decode (the printer refuses both itself).
std::unique_ptr<Message> unpacked(const Message& any) {
    const google::protobuf::Descriptor* type = any.GetDescriptor();
    const Reflection* reflection = any.GetReflection();
    const std::string url = reflection->GetString(any, type->FindFieldByNumber(1));
    const google::protobuf::Descriptor* packedType =
        google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
            url.substr(url.rfind('/') + 1));
    if (packedType == nullptr)
        return nullptr;
    std::unique_ptr<Message> packed(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(packedType)->New());
    if (!packed->ParseFromString(reflection->GetString(any, type->FindFieldByNumber(2))))
        return nullptr;
    return packed;
}

/// Whether the JSON form of `message` nests objects at most `limit` deep. The walk
/// stops once the limit is passed, so it recurses no deeper than the limit whatever the bytes
/// of a packed event hold.
bool fitsJSONDepth(const Message& message, int limit) {
    // A packed event's fields join the "@type" in the object of its Any; a packed Any goes one
    // object deeper, under "value". A chain of them is followed holding one level at a time.
    const Message* current = &message;
    std::unique_ptr<Message> event;
    while (isAny(*current)) {
        if (limit < 1)
            return false;
        auto packed = unpacked(*current);
        if (!packed)
            return true;
        if (isAny(*packed))
            --limit;
        event = std::move(packed); // the level before is no longer needed
        current = event.get();
    }
    if (limit < 1)
        return false; // the message's own object
    const Reflection* reflection = current->GetReflection();
    std::vector<const FieldDescriptor*> written;
    reflection->ListFields(*current, &written);
    for (const FieldDescriptor* field : written) {
        const int inner = field->is_map() ? limit - 2 : limit - 1; // a map is an object, a list no level
        if (inner < 0)
            return false;
        const FieldDescriptor* valueField = field->is_map() ? field->message_type()->map_value() : field;
        if (valueField->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE)
            continue;
        if (!field->is_repeated()) {
            if (!fitsJSONDepth(reflection->GetMessage(*current, field), inner))
                return false;
            continue;
        }
        for (int i = 0; i < reflection->FieldSize(*current, field); ++i) {
            const Message& element = reflection->GetRepeatedMessage(*current, field, i);
            const Message& value =
                field->is_map() ? element.GetReflection()->GetMessage(element, valueField) : element;
            if (!fitsJSONDepth(value, inner))
                return false;
        }
    }
    return true;
}

} // namespace

bool equal(const Message& lhs, const Message& rhs) {
    const google::protobuf::Descriptor* type = lhs.GetDescriptor();
    if (type != rhs.GetDescriptor())
        return false;
    if (keepsSharedStorage(type) && writtenIdentically(lhs, rhs))
        return true; // the same storage and the same unknown bytes
    for (int i = 0; i < type->field_count(); ++i) {
        if (!equalFields(lhs, rhs, type->field(i)))
            return false;
    }
    return unknownBytes(lhs) == unknownBytes(rhs);
}

void combine(platform::Hasher& hasher, const Message& message) {
    const Reflection* reflection = message.GetReflection();
    std::vector<const FieldDescriptor*> written;
    reflection->ListFields(message, &written); // in field-number order
    for (const FieldDescriptor* field : written) {
        hasher.combineWord(static_cast<std::uint64_t>(field->number()));
        if (field->is_map()) {
            // Entry hashes are summed, so the order in which the entries are held does not count.
            std::uint64_t entries = 0;
            for (int i = 0; i < reflection->FieldSize(message, field); ++i)
                entries += entryHash(reflection->GetRepeatedMessage(message, field, i));
            hasher.combineWord(entries);
        } else if (field->is_repeated()) {
            const int count = reflection->FieldSize(message, field);
            hasher.combineWord(static_cast<std::uint64_t>(count));
            for (int i = 0; i < count; ++i)
                combineValue(hasher, message, field, i);
        } else {
            combineValue(hasher, message, field, -1);
        }
    }
    hasher.combine(unknownBytes(message));
}

std::size_t hashValue(const Message& message) {
    platform::Hasher hasher;
    combine(hasher, message);
    return hasher.finalize();
}

std::string debugDescription(const Message& message) {
    return message.GetDescriptor()->full_name();
}

std::string jsonString(const Message& message) {
    // The runtime's printer recurses once per packed event, and the binary form nests packed
    // events without bound, since their bytes are opaque to it.
    if (!fitsJSONDepth(message, maximumJSONDepth))
        throw MessageCodingError(message.GetDescriptor()->full_name() + " nests deeper than " +
                                 std::to_string(maximumJSONDepth) + " levels in JSON");
    google::protobuf::util::JsonPrintOptions options;
    options.add_whitespace = false;
    options.always_print_primitive_fields = false; // absent fields are left out
    options.always_print_enums_as_ints = false;
    options.preserve_proto_field_names = false; // "isCollapsed", not "is_collapsed"
    std::string json;
    const auto status = google::protobuf::util::MessageToJsonString(message, &json, options);
    if (!status.ok())
        throw MessageCodingError(status.ToString());
    return json;
}

void decodeJSON(std::string_view json, Message& message) {
    google::protobuf::util::JsonParseOptions options;
    options.ignore_unknown_fields = false;
    options.case_insensitive_enum_parsing = false;
    const auto status = google::protobuf::util::JsonStringToMessage(
        google::protobuf::StringPiece(json.data(), json.size()), &message, options);
    if (!status.ok())
        throw MessageCodingError(status.ToString());
}

google::protobuf::Any pack(const Message& event) {
    google::protobuf::Any any;
    if (!any.PackFrom(event))
        throw MessageCodingError("cannot write " + event.GetDescriptor()->full_name() +
                                 " in its binary form");
    return any;
}

} // namespace vtr::proto
