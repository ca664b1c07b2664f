/*
 * Builds messages through generated accessors, reflection and hand-written bytes, then checks what
 * the helpers in `vtr::proto` make of them: equality, hashing, description, enumeration lists,
 * JSON and packing. The builders come first because several tests share them, and a change to one
 * moves expected texts further down. Equality is tested before JSON and packing since those tests
 * judge a message read back with `equal`, so a fault there shows up in them too. Reflection is
 * used where a map must hold its entries in a chosen order, which the generated map accessors
 * cannot promise.
 */
#include "Tests/VTRProtobuf/SchemaFiles.h"

#include "VTRProtobuf/MessageConventions.h"
#include "VTRProtobuf/access.pb.h"
#include "VTRProtobuf/convora_core.pb.h"
#include "VTRProtobuf/envelope.pb.h"
#include "VTRProtobuf/event_counter.pb.h"
#include "VTRProtobuf/ferne_browser.pb.h"
#include "VTRProtobuf/file_library.pb.h"
#include "VTRProtobuf/image_home.pb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace events = protobuf_analytics_events::v1;
using google::protobuf::Message;
using vtr::proto::equal;
using vtr::proto::hashValue;

// Shared by the JSON, nesting and packing tests. All three fields appear in the literal text
// expected by `WritesJSONNamesValueNamesAndAPackedEvent`, so a field changed here must be changed
// there as well.
events::FerneTabGroupAction collapsedEmojiGroup() {
    events::FerneTabGroupAction action;
    action.set_action_type(events::FERNE_TAB_GROUP_ACTION_TYPE_COLLAPSED_STATE_CHANGED);
    action.set_is_collapsed(true);
    action.set_symbol_type(events::FERNE_TAB_GROUP_SYMBOL_TYPE_EMOJI);
    return action;
}

// Parses wire bytes into a `T`. The check is an EXPECT because gtest's ASSERT needs a function
// returning void; after a failed parse the test is marked failed but goes on with whatever was
// read.
template <typename T>
T decoded(const std::string& bytes) {
    T message;
    EXPECT_TRUE(message.ParseFromString(bytes));
    return message;
}

/// A flag-client user whose `custom_ids` entries are held in exactly the given order (entries
/// added through reflection stay in the list view in that order).
events::StatsigUser userWithCustomIDs(const std::vector<std::pair<std::string, std::string>>& entries) {
    events::StatsigUser user;
    const auto* field = user.GetDescriptor()->FindFieldByName("custom_ids");
    for (const auto& [key, value] : entries) {
        // The entry is appended as a list element without any lookup of its key, so the order of
        // `entries` is kept. Its key and value are then written through the entry type's own
        // descriptor, as an entry seen through reflection is a message.
        Message* entry = user.GetReflection()->AddMessage(&user, field);
        entry->GetReflection()->SetString(entry, entry->GetDescriptor()->map_key(), key);
        entry->GetReflection()->SetString(entry, entry->GetDescriptor()->map_value(), value);
    }
    return user;
}

// Reads the key at index 0 of the list view, with its bytes as they were given. The map must hold
// at least one entry. The map test uses it to prove that two maps really differ in order before it
// expects them to be equal.
std::string firstCustomIDKey(const events::StatsigUser& user) {
    const auto* field = user.GetDescriptor()->FindFieldByName("custom_ids");
    const Message& entry = user.GetReflection()->GetRepeatedMessage(user, field, 0);
    return entry.GetReflection()->GetString(entry, entry.GetDescriptor()->map_key());
}

// Each case holds two factories rather than two messages, so both sides are built separately and
// share nothing. They are compared in both directions and their hashes are checked against the
// same expectation.
TEST(MessageEquality, ComparesPresenceValuesListsAndUnknownBytes) {
    using Make = std::function<std::unique_ptr<Message>()>;
    auto group = [](auto change) -> Make {
        // `change` is captured by value because the returned factory runs long after the call to
        // `group` has ended.
        return [change] {
            auto message = std::make_unique<events::FerneTabGroupAction>();
            // An ASSERT inside a `change` leaves only that lambda: the failure is recorded, but
            // the message is still returned and compared.
            change(*message);
            return message;
        };
    };
    auto suggestions = [](std::vector<std::string> ids) -> Make {
        return [ids] {
            auto message = std::make_unique<events::FerneContextualSuggestionAction>();
            for (const auto& id : ids)
                message->add_actions()->set_suggestion_id(id);
            return message;
        };
    };
    auto envelope = [](auto change) -> Make {
        return [change] {
            auto message = std::make_unique<events::AnalyticsEventEnvelope>();
            change(*message);
            return message;
        };
    };
    // The packed event is bytes: its varint 200 (C8 01) or 201 (C9 01) is no text, and its
    // artifact text is compared as part of those bytes, not as text.
    auto packedInteraction = [](const char* artifactID, unsigned selectedCount) -> Make {
        // This copies the pointer `artifactID`, not the text behind it, so callers must pass text
        // that outlives the factory, as string literals do.
        return [=] {
            events::ConvoraFileLibraryFileInteraction interaction;
            interaction.set_artifact_id(artifactID);
            interaction.set_selected_count(selectedCount);
            auto message = std::make_unique<events::AnalyticsEventEnvelope>();
            *message->mutable_event_params() = vtr::proto::pack(interaction);
            return message;
        };
    };
    // The generic parameter lets this one no-op serve both `group` and `envelope`.
    const auto none = [](auto&) {};
    // In the cases with unknown bytes, 18 is the tag of field 3 with a varint value (3 << 3 | 0)
    // and the byte after it is the value, 5 or 6.
    struct Case {
        const char* name;
        Make lhs, rhs;
        bool equal;
    } cases[] = {
        {"two new messages", group(none), group(none), true},
        {"present false against absent", group([](auto& m) { m.set_is_collapsed(false); }), group(none),
         false},
        {"present false, then cleared", group([](auto& m) {
             m.set_is_collapsed(false);
             // Clearing takes away the presence along with the value, so the message must match
             // one whose field was never set.
             m.clear_is_collapsed();
         }),
         group(none), true},
        {"present unspecified against absent",
         group([](auto& m) { m.set_symbol_type(events::FERNE_TAB_GROUP_SYMBOL_TYPE_UNSPECIFIED); }),
         group(none), false},
        {"an undeclared number equals itself",
         group([](auto& m) { m.set_action_type(static_cast<events::FerneTabGroupActionType>(99)); }),
         group([](auto& m) { m.set_action_type(static_cast<events::FerneTabGroupActionType>(99)); }), true},
        {"different values",
         group([](auto& m) { m.set_action_type(events::FERNE_TAB_GROUP_ACTION_TYPE_CREATED); }),
         group([](auto& m) { m.set_action_type(events::FERNE_TAB_GROUP_ACTION_TYPE_OPENED); }), false},
        {"the same unknown bytes", group([](auto& m) { ASSERT_TRUE(m.ParseFromString("\x18\x05")); }),
         group([](auto& m) { ASSERT_TRUE(m.ParseFromString("\x18\x05")); }), true},
        {"other unknown bytes", group([](auto& m) { ASSERT_TRUE(m.ParseFromString("\x18\x05")); }),
         group([](auto& m) { ASSERT_TRUE(m.ParseFromString("\x18\x06")); }), false},
        {"unknown bytes against none", group([](auto& m) { ASSERT_TRUE(m.ParseFromString("\x18\x05")); }),
         group(none), false},
        {"lists in the same order", suggestions({"a", "b"}), suggestions({"a", "b"}), true},
        {"lists in another order", suggestions({"a", "b"}), suggestions({"b", "a"}), false},
        {"a longer list", suggestions({"a"}), suggestions({"a", "a"}), false},
        {"an empty item against no item", suggestions({""}), suggestions({}), false},
        {"precomposed and decomposed text", suggestions({"caf\u00E9"}), suggestions({"cafe\u0301"}), true},
        {"texts that differ after normalisation", suggestions({"caf\u00E9"}), suggestions({"cafe"}), false},
        {"the same packed event", packedInteraction("cafe\u0301", 200), packedInteraction("cafe\u0301", 200),
         true},
        {"packed events that differ outside their text", packedInteraction("cafe\u0301", 200),
         packedInteraction("cafe\u0301", 201), false},
        {"packed events with precomposed and decomposed text", packedInteraction("caf\u00E9", 200),
         packedInteraction("cafe\u0301", 200), false},
        {"nested message present but empty, against absent",
         envelope([](auto& m) { m.mutable_user_params(); }), envelope(none), false},
        {"nested messages with other fields",
         envelope([](auto& m) { m.mutable_statsig_metadata_v2()->mutable_user()->set_user_id("a"); }),
         envelope([](auto& m) { m.mutable_statsig_metadata_v2()->mutable_user()->set_user_id("b"); }), false},
    };
    for (const Case& c : cases) {
        const auto lhs = c.lhs(), rhs = c.rhs();
        EXPECT_EQ(equal(*lhs, *rhs), c.equal) << c.name;
        EXPECT_EQ(equal(*rhs, *lhs), c.equal) << c.name;
        // Equal messages must share a hash. The other branch asks for more than a hash promises,
        // since unequal messages may collide; it holds for these fixed inputs and shows that
        // presence, list length and unknown bytes all reach the hash. A new unequal case therefore
        // has to differ in its hash too.
        if (c.equal)
            EXPECT_EQ(hashValue(*lhs), hashValue(*rhs)) << c.name;
        else
            EXPECT_NE(hashValue(*lhs), hashValue(*rhs)) << c.name; // also what the hash is fed
    }
}

// The first pair is empty, so nothing but the type can tell the two apart. The second pair is read
// from the same two bytes, field 1 with the varint 1. Comparing across types must give false in
// both directions rather than throw or abort.
TEST(MessageEquality, IsFalseAcrossTypesWithoutFailing) {
    const events::FerneTabGroupAction group;
    const events::FerneTabSearchAction search;
    EXPECT_FALSE(equal(group, search));
    EXPECT_FALSE(equal(search, group));
    // Same field numbers and bytes, other type.
    EXPECT_FALSE(equal(decoded<events::FerneTabGroupAction>("\x08\x01"),
                       decoded<events::FerneTabSearchAction>("\x08\x01")));
}

TEST(MessageEquality, FloatingPointFollowsIEEEAndHashesNegativeZeroAsZero) {
    events::ClientEventCounter zero, negativeZero, nan;
    zero.set_metric_value(0.0);
    negativeZero.set_metric_value(-0.0);
    nan.set_metric_value(std::numeric_limits<double>::quiet_NaN());
    // IEEE calls 0.0 and -0.0 equal although their bits differ, so a hash fed with the raw bits
    // would break the rule that equal messages have equal hashes.
    EXPECT_TRUE(equal(zero, negativeZero));
    EXPECT_EQ(hashValue(zero), hashValue(negativeZero));
    // Both arguments are the same object: a shortcut on the address would answer true here and
    // hide the NaN.
    EXPECT_FALSE(equal(nan, nan));
    const events::ClientEventCounter copy = nan;
    EXPECT_FALSE(equal(nan, copy));
}

/// Sets the first floating-point field of `message` to NaN; false when it has none.
bool holdNaN(Message& message) {
    const auto* type = message.GetDescriptor();
    for (int i = 0; i < type->field_count(); ++i) {
        const auto* field = type->field(i);
        // Only a singular double qualifies, because `SetDouble` may not be called on a repeated
        // field or one of another type. Fields of nested messages are not searched.
        if (field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_DOUBLE && !field->is_repeated()) {
            message.GetReflection()->SetDouble(&message, field, std::numeric_limits<double>::quiet_NaN());
            return true;
        }
    }
    return false;
}

// Finds the types with shared storage by behaviour: every top-level message type that can hold a
// NaN is copied, and those equal to their copy are collected by name. The second half follows one
// such type through a change to the copy.
TEST(MessageEquality, MessagesWithSharedStorageEqualTheirCopiesWhateverTheyHold) {
    // A copy of a message with shared storage equals its source until either is changed, as the
    // fields of one shared storage are not compared: a NaN in them does not make the copy
    // unequal. Every other message compares its fields, and NaN is unequal to itself.
    std::set<std::string> equalToTheirCopies;
    for (const std::string& name : vtr::proto::testing::schemaFileNames()) {
        const auto* file = google::protobuf::DescriptorPool::generated_pool()->FindFileByName(name);
        ASSERT_NE(file, nullptr) << name;
        for (int i = 0; i < file->message_type_count(); ++i) {
            // The prototype belongs to the factory and must not be changed or deleted. `New` makes
            // a separate message, which the caller owns.
            std::unique_ptr<Message> source(google::protobuf::MessageFactory::generated_factory()
                                                ->GetPrototype(file->message_type(i))
                                                ->New());
            // Without a NaN a copy would equal its source whether or not its fields were compared,
            // so such a type can show nothing here.
            if (!holdNaN(*source))
                continue;
            std::unique_ptr<Message> copy(source->New());
            copy->CopyFrom(*source);
            // With a NaN inside, true can only mean that the fields were not compared. The hashes
            // must then agree as well, although a NaN was hashed.
            if (equal(*source, *copy)) {
                equalToTheirCopies.insert(source->GetDescriptor()->name());
                EXPECT_EQ(hashValue(*source), hashValue(*copy)) << source->GetDescriptor()->name();
            }
        }
    }
    // The whole set is pinned, not just a part of it: a type that starts or stops sharing storage
    // between copies fails here until the list is brought up to date.
    EXPECT_EQ(equalToTheirCopies,
              (std::set<std::string>{"ConvoraDictationSessionSummary", "ConvoraTurnFinish",
                                     "ConvoraVoiceConnectionSetupData", "ConvoraVoiceSession"}));

    events::ConvoraTurnFinish finish;
    finish.set_time_to_first_token_ms(std::numeric_limits<double>::quiet_NaN());
    finish.set_turn_mode("voice");
    events::ConvoraTurnFinish copy = finish;
    EXPECT_TRUE(equal(copy, finish));
    EXPECT_TRUE(equal(finish, copy));
    // Once the copy is changed its fields are compared, and the source keeps its own.
    copy.set_turn_mode("text");
    EXPECT_FALSE(equal(copy, finish));
    EXPECT_EQ(finish.turn_mode(), "voice");
    // Unknown bytes live beside the storage and are compared whether or not it is shared.
    copy = finish;
    // The assignment just before makes the two share storage again, so the added varint, number 99
    // with value 1, is the only difference that `equal` can find.
    copy.GetReflection()->MutableUnknownFields(&copy)->AddVarint(99, 1);
    EXPECT_FALSE(equal(copy, finish));
    EXPECT_FALSE(equal(finish, copy));
}

TEST(MessageEquality, MapsCompareAndHashWhateverTheOrderOfTheirEntries) {
    const auto ab = userWithCustomIDs({{"a", "1"}, {"b", "2"}});
    const auto ba = userWithCustomIDs({{"b", "2"}, {"a", "1"}});
    ASSERT_NE(firstCustomIDKey(ab), firstCustomIDKey(ba)); // the two really hold another order
    EXPECT_TRUE(equal(ab, ba));
    EXPECT_EQ(hashValue(ab), hashValue(ba));

    // The three maps differ from `ab` in a value, in a key and in size. The last is a subset of
    // `ab`: a comparison that only looked up the entries of its left side would accept it in one
    // direction, which is why both are checked.
    for (const auto& other : {userWithCustomIDs({{"a", "1"}, {"b", "3"}}),
                              userWithCustomIDs({{"a", "1"}, {"c", "2"}}), userWithCustomIDs({{"a", "1"}})}) {
        EXPECT_FALSE(equal(ab, other));
        EXPECT_FALSE(equal(other, ab));
    }

    // Keys and values are text: canonically equivalent forms match.
    const auto precomposed = userWithCustomIDs({{"\u00E9", "caf\u00E9"}, {"b", "2"}});
    // Order, key form and value form all differ from `precomposed` at once, so normalising and
    // matching must work together, in the hash too.
    const auto decomposed = userWithCustomIDs({{"b", "2"}, {"e\u0301", "cafe\u0301"}});
    EXPECT_TRUE(equal(precomposed, decomposed));
    EXPECT_TRUE(equal(decomposed, precomposed));
    EXPECT_EQ(hashValue(precomposed), hashValue(decomposed));
    EXPECT_FALSE(equal(precomposed, userWithCustomIDs({{"e", "caf\u00E9"}, {"b", "2"}})));

    // The binary form can bring both forms of one key into one map; each entry then matches one
    // entry of the other map, never two, whatever the order in which they are held.
    const auto bothSame = userWithCustomIDs({{"\u00E9", "1"}, {"e\u0301", "1"}});
    // Once normalised, both maps hold one key twice, with the values 1, 1 in `bothSame` and 1, 2
    // in `bothDiffer`. A plain lookup would match both entries of `bothSame` to the single entry
    // with value 1 and call the maps equal; a matched entry must therefore be used up.
    const auto bothDiffer = userWithCustomIDs({{"\u00E9", "1"}, {"e\u0301", "2"}});
    EXPECT_FALSE(equal(bothSame, bothDiffer));
    EXPECT_FALSE(equal(bothDiffer, bothSame));
    // The first map is `bothDiffer` in the other order. The second also swaps the values between
    // the two spellings, "1" now under the decomposed key, and still matches because the spelling
    // of a key does not count.
    for (const auto& same : {userWithCustomIDs({{"e\u0301", "2"}, {"\u00E9", "1"}}),
                             userWithCustomIDs({{"e\u0301", "1"}, {"\u00E9", "2"}})}) {
        EXPECT_TRUE(equal(bothDiffer, same));
        EXPECT_TRUE(equal(same, bothDiffer));
        EXPECT_EQ(hashValue(bothDiffer), hashValue(same));
    }

    // Equal maps inside equal envelopes, built through the generated accessors.
    events::AnalyticsEventEnvelope first, second;
    auto& custom1 = *first.mutable_statsig()->mutable_user()->mutable_custom();
    auto& custom2 = *second.mutable_statsig()->mutable_user()->mutable_custom();
    // `first` is filled from "0" up to "19" and `second` from "19" down to "0", with the same
    // value for each key. The order in which such a map is walked is unspecified, so only the
    // result is checked.
    for (int i = 0; i < 20; ++i) {
        custom1[std::to_string(i)] = "v" + std::to_string(i);
        custom2[std::to_string(19 - i)] = "v" + std::to_string(19 - i);
    }
    EXPECT_TRUE(equal(first, second));
    EXPECT_EQ(hashValue(first), hashValue(second));
}

// Two fields are filled so that any content in the description would show. The comparison is with
// the exact full type name, which leaves no room for field names or values.
TEST(MessageDescription, NamesTheTypeAndNothingOfItsContent) {
    events::AnalyticsEventEnvelope envelope;
    envelope.set_punch_out_info_token("token-7f3a");
    envelope.mutable_user_params()->set_user_id("user-42");
    EXPECT_EQ(vtr::proto::debugDescription(envelope), "protobuf_analytics_events.v1.AnalyticsEventEnvelope");
    EXPECT_EQ(vtr::proto::debugDescription(events::FerneTabSearchAction()),
              "protobuf_analytics_events.v1.FerneTabSearchAction");
}

TEST(EnumerationValues, ListEveryDeclaredValueInDeclarationOrder) {
    EXPECT_EQ(
        vtr::proto::allValues<events::FerneTabGroupSymbolType>(),
        (std::vector{events::FERNE_TAB_GROUP_SYMBOL_TYPE_UNSPECIFIED,
                     events::FERNE_TAB_GROUP_SYMBOL_TYPE_ICON, events::FERNE_TAB_GROUP_SYMBOL_TYPE_EMOJI}));

    std::vector<int> numbers;
    for (const auto value : vtr::proto::allValues<events::AccessLogoutActionLocation>())
        numbers.push_back(value);
    // 16 stands between 4 and 5 because that is where it is declared; a list sorted by number
    // would put it last.
    EXPECT_EQ(numbers, (std::vector{0, 1, 2, 3, 4, 16, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));

    // The size and the absence of 39 show that the list follows the declarations and is not filled
    // by counting through the numbers.
    const auto actions = vtr::proto::allValues<events::AccessFlowUserActionType>();
    EXPECT_EQ(actions.size(), 53u);
    EXPECT_EQ(std::count(actions.begin(), actions.end(), static_cast<events::AccessFlowUserActionType>(39)),
              0);
}

TEST(MessageJSON, WritesJSONNamesValueNamesAndAPackedEvent) {
    events::AnalyticsEventEnvelope envelope;
    envelope.set_event_name("abc");
    *envelope.mutable_event_params() = vtr::proto::pack(collapsedEmojiGroup());
    const std::string json = vtr::proto::jsonString(envelope);
    // The exact text also fixes the order of the fields and the lack of white space. The packed
    // event is written out as an object with its type under "@type", not as encoded bytes.
    EXPECT_EQ(json, R"({"eventName":"abc","eventParams":{"@type":"type.googleapis.com/)"
                    R"(protobuf_analytics_events.v1.FerneTabGroupAction",)"
                    R"("actionType":"FERNE_TAB_GROUP_ACTION_TYPE_COLLAPSED_STATE_CHANGED",)"
                    R"("isCollapsed":true,"symbolType":"FERNE_TAB_GROUP_SYMBOL_TYPE_EMOJI"}})");
    // Packed events are compared as bytes, so reading must rebuild the very bytes `pack` produced,
    // not merely a message with the same fields.
    EXPECT_TRUE(equal(vtr::proto::decodeJSON<events::AnalyticsEventEnvelope>(json), envelope));
}

TEST(MessageJSON, RoundTripsEveryFormOfField) {
    events::FerneTabGroupAction undeclared;
    // 99 has no declared name, so it is written as a bare number and must come back as the same
    // number.
    undeclared.set_action_type(static_cast<events::FerneTabGroupActionType>(99));
    events::FerneTabGroupAction presentFalse;
    presentFalse.set_is_collapsed(false);
    events::FerneGoogleSearchItAction search;
    search.set_turn_index(4);
    search.set_from_tab(events::FERNE_SUPER_WIDGET_TAB_NEWS);
    events::StatsigUser user;
    (*user.mutable_custom_ids())["stableID"] = "s";
    events::FerneContextualSuggestionAction suggestion;
    suggestion.add_actions()->add_triggers("x");
    // The second item stays empty on purpose: it must be written as {} and read back as an item,
    // or the list would shrink from two to one.
    suggestion.add_actions();
    const events::FerneTabGroupAction empty;

    const std::pair<const Message*, const char*> cases[] = {
        {&undeclared, R"({"actionType":99})"},
        {&presentFalse, R"({"isCollapsed":false})"},
        {&search, R"({"turnIndex":4,"fromTab":"FERNE_SUPER_WIDGET_TAB_NEWS"})"},
        {&user, R"({"customIds":{"stableID":"s"}})"},
        {&suggestion, R"({"actions":[{"triggers":["x"]},{}]})"},
        {&empty, "{}"},
    };
    for (const auto& [message, json] : cases) {
        EXPECT_EQ(vtr::proto::jsonString(*message), json);
        // The static type is only `Message`, so `New` is what gives an empty message of the same
        // concrete type to read into.
        std::unique_ptr<Message> read(message->New());
        vtr::proto::decodeJSON(json, *read);
        EXPECT_TRUE(equal(*read, *message)) << json;
    }
}

// The first text for each message uses JSON names, the others schema names, and for the impression
// also the value number 3 and another field order. A JSON name drops each underscore and
// capitalises the letter after it, so audio_e2e_latency_ms becomes audioE2eLatencyMs.
TEST(MessageJSON, ReadsSchemaFieldNamesAndValueNumbersAsWell) {
    events::ConvoraImagePromptImpression impression;
    impression.set_prompt_group_id("g");
    impression.set_surface(events::CONVORA_IMAGE_PROMPT_SENT_SURFACE_TYPE_CONVORA_HOME);
    events::ConvoraVoiceE2ELatency latency;
    latency.set_audio_e2e_latency_ms(12.5);
    latency.set_voice_session_id("s");
    const std::pair<const Message*, std::vector<const char*>> cases[] = {
        {&impression,
         {R"({"promptGroupId":"g","surface":"CONVORA_IMAGE_PROMPT_SENT_SURFACE_TYPE_CONVORA_HOME"})",
          R"({"prompt_group_id":"g","surface":3})", R"({"surface":3,"promptGroupId":"g"})"}},
        {&latency,
         {R"({"audioE2eLatencyMs":12.5,"voiceSessionId":"s"})",
          R"({"audio_e2e_latency_ms":12.5,"voice_session_id":"s"})"}},
    };
    for (const auto& [expected, texts] : cases) {
        for (const char* json : texts) {
            std::unique_ptr<Message> read(expected->New());
            // An exception is reported together with the text that caused it. The assertion then
            // ends the test, as comparing a half-read message would say nothing.
            ASSERT_NO_THROW(vtr::proto::decodeJSON(json, *read)) << json;
            EXPECT_TRUE(equal(*read, *expected)) << json;
        }
    }
}

TEST(MessageJSON, RefusesUnknownNamesMalformedTextAndUnknownPackedTypes) {
    events::FerneTabGroupAction action;
    // Value names are read exactly as they are written, in capitals.
    for (const char* json : {R"({"tabCount":3})", R"({"tab_count":3})", R"({"actionType":"NOT_A_VALUE"})",
                             R"({"isCollapsed":)", R"({"actionType":"ferne_tab_group_action_type_created"})",
                             R"({"actionType":"Ferne_Tab_Group_Action_Type_Created"})"}) {
        // One `action` takes all the texts, since only the exception is checked and not what a
        // refused text leaves in the message.
        EXPECT_THROW(vtr::proto::decodeJSON(json, action), vtr::proto::MessageCodingError) << json;
    }

    events::AnalyticsEventEnvelope envelope;
    envelope.mutable_event_params()->set_type_url(
        "type.googleapis.com/protobuf_analytics_events.v1.NoSuchEvent");
    envelope.mutable_event_params()->set_value("\x08\x01");
    // Writing already fails, before any reading: the packed fields can only be named with the
    // descriptor of their type, and no type has this name. The value bytes are a well-formed field
    // 1, so the type is the only obstacle.
    EXPECT_THROW(vtr::proto::jsonString(envelope), vtr::proto::MessageCodingError);
}

// Appends `value` as a protobuf varint: seven bits per byte, lowest first, with the top bit set on
// every byte but the last. For 300 the first byte is AC (300 | 0x80, cut to eight bits), then 300
// >> 7 leaves 02. Zero gives the single byte 00.
void appendVarint(std::string& bytes, std::size_t value) {
    for (; value >= 0x80; value >>= 7)
        bytes.push_back(static_cast<char>(value | 0x80));
    bytes.push_back(static_cast<char>(value));
}

/// The binary form of an envelope whose `event_params` packs `event` inside `anys` further
/// Anys. The lengths are known from the inside out, so each level's start is made first and the
/// starts are then written from the outside in: linear in the size, whatever the depth.
std::string envelopeWithNestedAnys(const Message& event, int anys) {
    // This is already a complete Any around the event, so with `anys` at 0 the result is only the
    // envelope's tag, a length and these bytes.
    const std::string innermost = vtr::proto::pack(event).SerializeAsString();
    const std::string url = "type.googleapis.com/google.protobuf.Any";
    std::vector<std::string> starts;
    std::size_t inner = innermost.size();
    // Each start takes 42 bytes (two tags, one length byte and the 39 bytes of the URL) plus the
    // varint of the inner length. From an inner size of 100 the first start is 43 bytes, making
    // 143; that length needs two varint bytes, so the next start is 44, making 187.
    for (int level = 0; level < anys; ++level) {
        std::string start = "\x0A"; // type_url
        appendVarint(start, url.size());
        start += url;
        start += "\x12"; // value
        // The length written is that of the content alone, so it must be appended before `inner`
        // grows by this level's own start.
        appendVarint(start, inner);
        inner += start.size();
        starts.push_back(std::move(start));
    }
    std::string bytes = "\x42"; // event_params
    appendVarint(bytes, inner);
    // The starts were collected from the innermost outwards, while the bytes need the outermost
    // first.
    for (auto start = starts.rbegin(); start != starts.rend(); ++start)
        bytes += *start;
    return bytes + innermost;
}

TEST(MessageJSON, WritesNoDeeperNestingThanItReads) {
    // The deepest text the reader takes nests 100 objects; it does not count arrays. An envelope
    // takes two (its own object and its packed event's), each Any packed around the event one
    // more (its "value"), and the event's own objects and maps their own.
    constexpr int readerDepth = 100;
    const auto group = collapsedEmojiGroup();
    events::FerneContextualSuggestionAction suggestion;
    suggestion.add_actions()->add_triggers("x"); // a list of objects, each with a list in it
    events::StatsigUser user;
    (*user.mutable_custom_ids())["stableID"] = "s"; // a map is an object
    const std::pair<const Message*, int> packedEvents[] = {
        {&group, 0},
        {&suggestion, 1},
        {&user, 1},
    };
    for (const auto& [event, eventDepth] : packedEvents) {
        // Gives 98 for the group and 97 for the other two, so that in each case the text reaches
        // exactly 100 objects: 2 + 98 + 0 or 2 + 97 + 1.
        const int deepest = readerDepth - 2 - eventDepth;
        events::AnalyticsEventEnvelope envelope;
        // The binary parser takes an Any's value as plain bytes and does not descend into it, so
        // the depth matters only once JSON is written.
        ASSERT_TRUE(envelope.ParseFromString(envelopeWithNestedAnys(*event, deepest)));
        const std::string json = vtr::proto::jsonString(envelope);
        EXPECT_TRUE(equal(vtr::proto::decodeJSON<events::AnalyticsEventEnvelope>(json), envelope))
            << event->GetDescriptor()->name();

        // Parsing clears the envelope first, so nothing of the previous level count remains.
        ASSERT_TRUE(envelope.ParseFromString(envelopeWithNestedAnys(*event, deepest + 1)));
        EXPECT_THROW(vtr::proto::jsonString(envelope), vtr::proto::MessageCodingError)
            << event->GetDescriptor()->name();
        // The text one level deeper is what the reader refuses.
        const std::string eventParams = R"({"eventParams":)";
        // The envelope holds nothing but `event_params`, and the cut below relies on the text
        // starting with exactly this prefix.
        ASSERT_EQ(json.rfind(eventParams, 0), 0u);
        // The writer refuses this depth, so the text is made by hand. If `json` is
        // {"eventParams":X}, the cut leaves X}, whose brace now closes the added Any, and the
        // final "}" closes the envelope.
        const std::string deeper = eventParams +
                                   R"({"@type":"type.googleapis.com/google.protobuf.Any","value":)" +
                                   json.substr(eventParams.size()) + "}";
        EXPECT_THROW(vtr::proto::decodeJSON<events::AnalyticsEventEnvelope>(deeper),
                     vtr::proto::MessageCodingError)
            << event->GetDescriptor()->name();
    }

    // 15,000 levels (675 KB), which the binary form takes as they are: refused before the
    // printer recurses through them.
    events::AnalyticsEventEnvelope envelope;
    ASSERT_TRUE(envelope.ParseFromString(envelopeWithNestedAnys(collapsedEmojiGroup(), 15'000)));
    EXPECT_THROW(vtr::proto::jsonString(envelope), vtr::proto::MessageCodingError);
}

TEST(PackedEvents, PackWithTheTypeURLAndUnpackOnlyAsTheirOwnType) {
    const auto group = collapsedEmojiGroup();
    const google::protobuf::Any any = vtr::proto::pack(group);
    EXPECT_EQ(any.type_url(), "type.googleapis.com/protobuf_analytics_events.v1.FerneTabGroupAction");
    EXPECT_EQ(any.value(), group.SerializeAsString());

    const auto unpacked = vtr::proto::unpack<events::FerneTabGroupAction>(any);
    ASSERT_TRUE(unpacked);
    EXPECT_TRUE(equal(*unpacked, group));
    // A type that does not match gives an empty result, not an exception and not a message read
    // from another type's bytes.
    EXPECT_FALSE(vtr::proto::unpack<events::FerneTabSearchAction>(any));

    google::protobuf::Any truncated = any;
    // The type URL still matches here, so the empty result below can only come from the bytes
    // failing to parse.
    truncated.set_value(any.value().substr(0, 1)); // a tag without its value
    EXPECT_FALSE(vtr::proto::unpack<events::FerneTabGroupAction>(truncated));
}

} // namespace
