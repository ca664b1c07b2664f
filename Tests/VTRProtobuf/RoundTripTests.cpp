// Every message of the schema, with every field written, survives its binary and its JSON form:
// what is read back equals what was written, by the helpers' equality and hash.

#include "Tests/VTRProtobuf/SchemaFiles.h"

#include "VTRProtobuf/MessageConventions.h"

#include <google/protobuf/any.pb.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

std::unique_ptr<Message> newMessage(const Descriptor* type) {
    return std::unique_ptr<Message>(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(type)->New());
}

void populate(Message& message, int seed);

/// The event an `Any` field carries: a populated message of the schema, packed.
void packEvent(Message& any, int seed) {
    const Descriptor* event = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
        "protobuf_analytics_events.v1.ConvoraTurnFinish");
    ASSERT_NE(event, nullptr);
    const auto inner = newMessage(event);
    populate(*inner, seed);
    any.CopyFrom(vtr::proto::pack(*inner));
}

/// Adds (to a list) or sets one value of `field` that is not its default and differs from field
/// to field: negative signed numbers (ten-byte varints), unsigned numbers above the signed range,
/// fractions, text outside ASCII, the highest declared enumeration value or an undeclared one.
void putValue(Message& message, const FieldDescriptor* field, int seed, bool undeclaredEnum) {
    const Reflection* r = message.GetReflection();
    const bool list = field->is_repeated();
    const int n = field->number() + seed;
    switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
        return list ? r->AddInt32(&message, field, -n) : r->SetInt32(&message, field, -n);
    case FieldDescriptor::CPPTYPE_INT64: {
        const std::int64_t v = -(std::int64_t{1} << 40) - n;
        return list ? r->AddInt64(&message, field, v) : r->SetInt64(&message, field, v);
    }
    case FieldDescriptor::CPPTYPE_UINT32: {
        const std::uint32_t v = 4'000'000'000u + static_cast<std::uint32_t>(n);
        return list ? r->AddUInt32(&message, field, v) : r->SetUInt32(&message, field, v);
    }
    case FieldDescriptor::CPPTYPE_UINT64: {
        const std::uint64_t v = (std::uint64_t{1} << 63) + static_cast<std::uint64_t>(n);
        return list ? r->AddUInt64(&message, field, v) : r->SetUInt64(&message, field, v);
    }
    case FieldDescriptor::CPPTYPE_DOUBLE:
        return list ? r->AddDouble(&message, field, n + 0.25) : r->SetDouble(&message, field, n + 0.25);
    case FieldDescriptor::CPPTYPE_FLOAT:
        return list ? r->AddFloat(&message, field, n + 0.5f) : r->SetFloat(&message, field, n + 0.5f);
    case FieldDescriptor::CPPTYPE_BOOL:
        return list ? r->AddBool(&message, field, true) : r->SetBool(&message, field, true);
    case FieldDescriptor::CPPTYPE_ENUM: {
        const auto* type = field->enum_type();
        const int v = undeclaredEnum ? 1000 + n : type->value(type->value_count() - 1)->number();
        return list ? r->AddEnumValue(&message, field, v) : r->SetEnumValue(&message, field, v);
    }
    case FieldDescriptor::CPPTYPE_STRING: {
        const std::string v = "caf\u00E9 " + std::to_string(n);
        return list ? r->AddString(&message, field, v) : r->SetString(&message, field, v);
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
        break;
    }
    Message* inner = list ? r->AddMessage(&message, field) : r->MutableMessage(&message, field);
    if (field->message_type()->full_name() == "google.protobuf.Any")
        packEvent(*inner, n);
    else
        populate(*inner, n);
}

/// Writes every field of `message`: singular fields once, lists and maps with two elements (an
/// enumeration list also with an undeclared number), embedded messages populated the same way.
/// The schema has no recursive message type, so this ends.
void populate(Message& message, int seed) {
    const Descriptor* type = message.GetDescriptor();
    for (int i = 0; i < type->field_count(); ++i) {
        const FieldDescriptor* field = type->field(i);
        if (field->is_map()) {
            for (const char* key : {"k\u00E9", "ke\u0301y"}) {
                Message* entry = message.GetReflection()->AddMessage(&message, field);
                entry->GetReflection()->SetString(entry, entry->GetDescriptor()->map_key(), key);
                entry->GetReflection()->SetString(entry, entry->GetDescriptor()->map_value(), key);
            }
        } else if (field->is_repeated()) {
            putValue(message, field, seed, false);
            putValue(message, field, seed + 1, field->cpp_type() == FieldDescriptor::CPPTYPE_ENUM);
        } else {
            putValue(message, field, seed, false);
        }
    }
}

TEST(SchemaRoundTrip, EveryMessageFullyPopulatedSurvivesItsBinaryAndJSONForms) {
    int messages = 0;
    for (const std::string& name : vtr::proto::testing::schemaFileNames()) {
        const auto* file = google::protobuf::DescriptorPool::generated_pool()->FindFileByName(name);
        ASSERT_NE(file, nullptr) << name;
        for (int i = 0; i < file->message_type_count(); ++i, ++messages) {
            const Descriptor* type = file->message_type(i);
            const auto original = newMessage(type);
            populate(*original, 0);
            std::vector<const FieldDescriptor*> written;
            original->GetReflection()->ListFields(*original, &written);
            ASSERT_EQ(static_cast<int>(written.size()), type->field_count()) << type->name();

            const auto fromBinary = newMessage(type);
            ASSERT_TRUE(fromBinary->ParseFromString(original->SerializeAsString())) << type->name();
            EXPECT_TRUE(vtr::proto::equal(*fromBinary, *original)) << type->name();
            EXPECT_EQ(vtr::proto::hashValue(*fromBinary), vtr::proto::hashValue(*original)) << type->name();

            const std::string json = vtr::proto::jsonString(*original);
            const auto fromJSON = newMessage(type);
            ASSERT_NO_THROW(vtr::proto::decodeJSON(json, *fromJSON)) << type->name() << ": " << json;
            EXPECT_TRUE(vtr::proto::equal(*fromJSON, *original)) << type->name() << ": " << json;
            EXPECT_EQ(vtr::proto::hashValue(*fromJSON), vtr::proto::hashValue(*original)) << type->name();
        }
    }
    EXPECT_EQ(messages, 307);
}

} // namespace
