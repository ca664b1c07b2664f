// The analytics schema as the generated pool holds it: every file of the library, its counts, and
// the conventions every message and enumeration keeps (top level, presence, prefixes, orders).

#include "Tests/VTRProtobuf/SchemaFiles.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// Written without a leading or trailing dot: the tests add "." and a message or enumeration name
// to get a full name, the form FindMessageTypeByName takes. Each file's own package must equal it
// too.
const std::string package = "protobuf_analytics_events.v1";

// Looks each name up in the pool of descriptors compiled into this binary. A name that is not
// found fails the running test but is left out of the result, so callers never meet a null pointer
// and go on with the files that are there. The pool owns the descriptors; the pointers stay valid
// for the whole run.
std::vector<const FileDescriptor*> schemaFiles() {
    std::vector<const FileDescriptor*> files;
    for (const std::string& name : vtr::proto::testing::schemaFileNames()) {
        // The pool knows a file by the path it was compiled under, relative to the import root, so
        // the build's list must spell names in just that way.
        const FileDescriptor* file = DescriptorPool::generated_pool()->FindFileByName(name);
        EXPECT_NE(file, nullptr) << name << " is not in the generated pool";
        // EXPECT_NE records the failure and carries on, so the null still has to be kept out here.
        if (file)
            files.push_back(file);
    }
    return files;
}

// Calls visit with every top-level message, file by file and in declaration order. Map entry types
// are nested and are not visited. An ASSERT inside a visiting lambda returns from that one call
// only, so the messages after it are still checked.
template <typename Visit>
void forEachMessage(Visit visit) {
    for (const FileDescriptor* file : schemaFiles()) {
        for (int i = 0; i < file->message_type_count(); ++i)
            visit(file->message_type(i));
    }
}

// The same walk for top-level enumerations. One declared inside a message would be passed over,
// which is why another test requires enum_type_count() of each message to be 0.
template <typename Visit>
void forEachEnum(Visit visit) {
    for (const FileDescriptor* file : schemaFiles()) {
        for (int i = 0; i < file->enum_type_count(); ++i)
            visit(file->enum_type(i));
    }
}

/// "AccessLogoutReasonV2" -> "ACCESS_LOGOUT_REASON_V2", "AnalyticsPIIType" -> "ANALYTICS_PII_TYPE".
std::string upperSnakeCase(const std::string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // The character functions take an int that must be in the range of unsigned char; a
        // negative char would be undefined behaviour, hence the casts here and below.
        const bool upper = std::isupper(static_cast<unsigned char>(c));
        // The test for i > 0 keeps an underscore from the front of the result and makes name[i -
        // 1] below valid.
        if (upper && i > 0) {
            // A digit counts as "not upper", so a capital after it starts a word: "E2ELatency"
            // would give "E2_E_LATENCY". The digit itself never gets an underscore, so "V2" stays
            // whole.
            const bool afterLowerOrDigit = !std::isupper(static_cast<unsigned char>(name[i - 1]));
            // Within a row of capitals, the one before a small letter begins the next word. In
            // "PIIType" the T follows a capital but precedes "y", which gives "PII_TYPE"; the
            // second and third letters precede capitals and stay joined. The length check comes
            // first so that a final capital does not look past the end.
            const bool endsAcronym =
                i + 1 < name.size() && std::islower(static_cast<unsigned char>(name[i + 1]));
            if (afterLowerOrDigit || endsAcronym)
                out += '_';
        }
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

/// Numbers written as runs: {{0, 4}, {16, 16}, {5, 15}} is 0 to 4, 16, 5 to 15.
std::vector<int> runs(std::initializer_list<std::pair<int, int>> ranges) {
    std::vector<int> numbers;
    for (const auto& [first, last] : ranges) {
        // Both ends are included, so {16, 16} adds one number and a run whose last is below its
        // first adds none. The runs stay in the order given, without sorting, because the callers
        // compare declaration orders.
        for (int n = first; n <= last; ++n)
            numbers.push_back(n);
    }
    return numbers;
}

// Adds up the whole schema and checks what holds for each file as a whole. Only top-level messages
// count, so the entry types of map fields are in neither the message nor the field total.
TEST(AnalyticsSchema, HoldsEveryFileWithTheCountsOfTheSchema) {
    int messages = 0, enums = 0, fields = 0;
    for (const FileDescriptor* file : schemaFiles()) {
        EXPECT_EQ(file->package(), package) << file->name();
        EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3) << file->name();
        EXPECT_EQ(file->extension_count(), 0) << file->name();
        messages += file->message_type_count();
        enums += file->enum_type_count();
        for (int i = 0; i < file->message_type_count(); ++i)
            fields += file->message_type(i)->field_count();
    }
    // These three totals are the sums of the columns in the per-file table of the next test.
    // Adding one field to a message changes the field total here, the row of its file, and one of
    // the two counts in the JSON name test.
    EXPECT_EQ(messages, 307);
    EXPECT_EQ(enums, 175);
    EXPECT_EQ(fields, 1496);
}

// Shows which file a changed total comes from. The table and the files are matched in both
// directions: each file must have a row, and the number of files must equal the number of rows.
TEST(AnalyticsSchema, EachFileDeclaresItsOwnCounts) {
    struct Counts {
        int messages, enums, fields, values; // fields of its messages, values of its enumerations
        // Compares all four counts at once. EXPECT_EQ needs this operator; as the struct has no
        // printer, the test writes the counts into the failure message itself.
        bool operator==(const Counts&) const = default;
    };
    // clang-format off
    const std::map<std::string, Counts> expected = {
        {"access.proto", {11, 16, 54, 283}},
        {"ads.proto", {10, 8, 32, 51}},
        {"app_directory.proto", {3, 3, 7, 20}},
        {"avatar.proto", {1, 3, 3, 10}},
        {"convora_core.proto", {108, 47, 623, 231}},
        {"envelope.proto", {5, 0, 47, 0}},
        {"event_counter.proto", {1, 0, 3, 0}},
        {"ferne_agent.proto", {3, 3, 10, 13}},
        {"ferne_browser.proto", {21, 28, 50, 129}},
        {"file_library.proto", {5, 5, 21, 20}},
        {"file_upload.proto", {7, 1, 79, 5}},
        {"group_chats.proto", {4, 5, 17, 32}},
        {"health.proto", {10, 17, 34, 114}},
        {"image_featured.proto", {2, 1, 7, 3}},
        {"image_home.proto", {31, 13, 104, 56}},
        {"image_lightbox.proto", {11, 5, 32, 38}},
        {"image_tag.proto", {7, 1, 14, 3}},
        {"kaval_onboarding.proto", {2, 1, 4, 18}},
        {"location.proto", {10, 6, 20, 23}},
        {"mobile_attribution.proto", {2, 0, 11, 0}},
        {"model_picker.proto", {4, 2, 8, 22}},
        {"photo_booth.proto", {8, 1, 27, 3}},
        {"pii_type.proto", {0, 1, 0, 8}},
        {"places.proto", {19, 4, 94, 17}},
        {"product.proto", {11, 2, 158, 7}},
        {"reusable_uploads.proto", {8, 1, 18, 3}},
        {"share_sheet.proto", {1, 1, 3, 7}},
        {"user_device_params.proto", {2, 0, 16, 0}},
    };
    // clang-format on
    std::size_t files = 0;
    for (const FileDescriptor* file : schemaFiles()) {
        ++files;
        Counts counts{file->message_type_count(), file->enum_type_count(), 0, 0};
        for (int i = 0; i < file->message_type_count(); ++i)
            counts.fields += file->message_type(i)->field_count();
        for (int i = 0; i < file->enum_type_count(); ++i)
            counts.values += file->enum_type(i)->value_count();
        const auto given = expected.find(file->name());
        // Must end the test, since the next line dereferences the iterator.
        ASSERT_NE(given, expected.end()) << file->name();
        EXPECT_EQ(counts, given->second)
            << file->name() << ": " << counts.messages << " messages, " << counts.enums << " enumerations, "
            << counts.fields << " fields, " << counts.values << " values";
    }
    // Each file seen has a row by now, so a difference here means a row whose file was not found.
    EXPECT_EQ(files, expected.size());
}

// Splits a large file into consecutive runs, each pinned by its first and last name, its length
// and its field sum. A message moved from one topic to another fails here even though the file's
// own counts stay the same.
TEST(AnalyticsSchema, FilesOfSeveralTopicsDeclareEachTopicAsOneRunOfMessages) {
    struct Topic {
        const char* first; // the run's first and last message in declaration order
        const char* last;
        int messages, fields;
    };
    const std::map<std::string, std::vector<Topic>> topics = {
        {"convora_core.proto",
         {
             {"CopyTurnToClipboard", "ConvoraWritingBlockMagicEditRejected", 16, 76},
             {"ConvoraCodeBlockFullScreenButtonClicked", "ConvoraSharedCodeBlockRemixButtonClicked", 8, 34},
             {"ConvoraDisclaimerLinkClicked", "TempIntegrationEvent", 7, 26},
             {"ConvoraVoiceConnectionSetup", "ConvoraVoiceE2ELatency", 3, 128},
             {"ConvoraVoiceMetadata", "ConvoraVoiceSessionUserPerceivedError", 7, 55},
             {"ConvoraDictationError", "ConvoraDictationPromptResult", 3, 31},
             {"ConvoraKavalCardViewed", "ConvoraOnboardingWrappingUpShown", 9, 29},
             {"ConvoraImageGenClientSegmentMetadata", "ConvoraVideoGenUpsellClick", 7, 26},
             {"ConvoraSidebarMenuItemClicked", "ConvoraOnboardingToolsSkipClicked", 4, 4},
             {"ConvoraUserMessageMetadata", "ConvoraMessageImpression", 13, 91},
             {"ConvoraYougovSurveyLogin", "ConvoraActiveBranchSwitched", 7, 28},
             {"ConvoraCheckoutPageShown", "ConvoraWrenkCheckoutAutoTopUpSubmitted", 14, 47},
             {"ConvoraSandboxUrlNotMarkdownError", "ConvoraConnectorSuggestionBeaconFollowupRequested", 10,
              48},
         }},
    };
    for (const FileDescriptor* file : schemaFiles()) {
        const auto given = topics.find(file->name());
        if (given == topics.end())
            continue;
        int next = 0; // the runs follow each other and cover the file
        for (const Topic& topic : given->second) {
            ASSERT_LT(next, file->message_type_count()) << topic.first;
            EXPECT_EQ(file->message_type(next)->name(), topic.first);
            // Index of the run's last message. The first run starts at 0 with 16 messages and ends
            // at 15; the second starts at 16 with 8 and ends at 23. The assertions around it keep
            // both indices inside the file before they are used.
            const int last = next + topic.messages - 1;
            ASSERT_LT(last, file->message_type_count()) << topic.first;
            EXPECT_EQ(file->message_type(last)->name(), topic.last);
            int fields = 0;
            // Advances next itself, so that after the loop it stands on the first message of the
            // following run.
            for (; next <= last; ++next)
                fields += file->message_type(next)->field_count();
            EXPECT_EQ(fields, topic.fields) << topic.first << " to " << topic.last;
        }
        // Fails when messages are left after the last run, for example one appended to the file
        // without a change to the table.
        EXPECT_EQ(next, file->message_type_count()) << file->name();
    }
}

/// "audio_e2e_latency_ms" -> "audioE2eLatencyMs": each underscore dropped and the letter after it
/// in upper case; every other character as it is.
std::string lowerCamelCase(const std::string& name) {
    std::string out;
    // Set by an underscore and cleared by the next other character. Several underscores in a row
    // therefore act as one, and one at the end just disappears. A digit after an underscore stays
    // as it is, since it has no upper case.
    bool upperNext = false;
    for (const char c : name) {
        if (c == '_') {
            upperNext = true;
            continue;
        }
        out += upperNext ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upperNext = false;
    }
    return out;
}

TEST(AnalyticsSchema, EveryFieldHasTheJSONNameOfTheStandardRule) {
    int renamed = 0, kept = 0;
    forEachMessage([&](const Descriptor* message) {
        for (int i = 0; i < message->field_count(); ++i) {
            const FieldDescriptor* field = message->field(i);
            EXPECT_EQ(field->json_name(), lowerCamelCase(field->name()))
                << message->name() << "." << field->name();
            // The conditional yields one of the two counters itself, which is then incremented.
            // The two sums below add up to the 1496 fields of the whole schema.
            ++(field->json_name() == field->name() ? kept : renamed);
        }
    });
    EXPECT_EQ(renamed, 1241);
    EXPECT_EQ(kept, 255); // the one-word names
}

TEST(AnalyticsSchema, EveryMessageIsTopLevelFoundByFullNameAndHasPresenceOnEverySingularField) {
    forEachMessage([](const Descriptor* message) {
        const std::string& name = message->name();
        EXPECT_EQ(message->full_name(), package + "." + name);
        // Compares pointers: a pool holds one descriptor for each full name, so the lookup must
        // return the very object being visited.
        EXPECT_EQ(DescriptorPool::generated_pool()->FindMessageTypeByName(package + "." + name), message);
        EXPECT_NE(google::protobuf::MessageFactory::generated_factory()->GetPrototype(message), nullptr)
            << name;
        for (int i = 0; i < message->nested_type_count(); ++i) // only the entries of map fields
            EXPECT_TRUE(message->nested_type(i)->options().map_entry())
                << message->nested_type(i)->full_name();
        EXPECT_EQ(message->enum_type_count(), 0) << name;
        // In proto3 each optional field sits in a synthetic oneof of its own. The "real" count
        // leaves those out; oneof_decl_count() would report them.
        EXPECT_EQ(message->real_oneof_decl_count(), 0) << name;
        EXPECT_EQ(message->extension_count(), 0) << name;
        for (int i = 0; i < message->field_count(); ++i) {
            const FieldDescriptor* field = message->field(i);
            const std::string where = name + "." + field->name();
            // True only for a name written out in the .proto file. Together with the JSON name
            // test this means every such name is derived from the field name.
            EXPECT_FALSE(field->has_json_name()) << where;
            if (field->is_map()) {
                EXPECT_EQ(field->message_type()->map_key()->type(), FieldDescriptor::TYPE_STRING) << where;
                EXPECT_EQ(field->message_type()->map_value()->type(), FieldDescriptor::TYPE_STRING) << where;
            } else if (!field->is_repeated()) {
                // A proto3 scalar has presence only when declared optional, while a message field
                // has it anyway. The keyword is checked as well, so singular message fields must
                // also be written with it.
                EXPECT_TRUE(field->has_presence()) << where;
                EXPECT_TRUE(field->has_optional_keyword()) << where;
            }
        }
    });
}

TEST(AnalyticsSchema, EveryEnumerationStartsWithItsUnspecifiedValueAndPrefixesEveryValue) {
    forEachEnum([](const EnumDescriptor* enumeration) {
        // For AccessLogoutReasonV2 every value must start with "ACCESS_LOGOUT_REASON_V2_", and the
        // value at index 0 must be that prefix followed by "UNSPECIFIED".
        const std::string prefix = upperSnakeCase(enumeration->name()) + "_";
        EXPECT_EQ(enumeration->full_name(), package + "." + enumeration->name());
        // Guards value(0) below; on failure it leaves only this call of the lambda.
        ASSERT_GT(enumeration->value_count(), 0);
        EXPECT_EQ(enumeration->value(0)->number(), 0) << enumeration->name();
        EXPECT_EQ(enumeration->value(0)->name(), prefix + "UNSPECIFIED");
        // Without aliases no two values of an enumeration can share a number, so a number names
        // one value at most.
        EXPECT_FALSE(enumeration->options().allow_alias()) << enumeration->name();
        // A backward search from position 0 can match only at the very start, which makes this a
        // "starts with" test.
        for (int i = 0; i < enumeration->value_count(); ++i)
            EXPECT_EQ(enumeration->value(i)->name().rfind(prefix, 0), 0u) << enumeration->value(i)->name();
    });
}

TEST(AnalyticsSchema, DeclaresValuesAndFieldsInTheirOrder) {
    // Everything else declares its values 0 to n-1 and its fields in ascending number order.
    const std::map<std::string, std::vector<int>> valueOrders = {
        {"AccessFlowEntryPoint", runs({{0, 1},   {26, 26}, {2, 3},   {24, 25}, {32, 32}, {4, 4},   {35, 43},
                                       {49, 51}, {70, 70}, {5, 8},   {55, 55}, {9, 9},   {29, 31}, {33, 34},
                                       {10, 23}, {44, 48}, {27, 28}, {52, 54}, {56, 69}, {71, 71}})},
        {"AccessFlowUserActionType", runs({{0, 1},
                                           {22, 24},
                                           {33, 34},
                                           {2, 4},
                                           {25, 26},
                                           {5, 14},
                                           {38, 38},
                                           {15, 16},
                                           {29, 29},
                                           {17, 21},
                                           {27, 28},
                                           {30, 31},
                                           {48, 48},
                                           {32, 32},
                                           {35, 37},
                                           {40, 47},
                                           {49, 53}})},
        {"AccessFlowPageType",
         runs({{0, 13}, {30, 31}, {14, 17}, {33, 33}, {18, 25}, {37, 38}, {26, 29}, {32, 32}, {34, 36}})},
        {"AccessLogoutActionLocation", runs({{0, 4}, {16, 16}, {5, 15}})},
        {"AccessLogoutReasonV2", runs({{0, 7}, {23, 25}, {8, 22}})},
        {"GoogleOneTapEventType", runs({{0, 3}, {5, 5}, {4, 4}, {6, 9}, {11, 11}, {10, 10}})},
        {"ConvoraHealthViewProjectAction", runs({{0, 2}, {5, 6}, {3, 4}, {11, 12}})},
    };
    // Field numbers in declaration order. This order does not affect the encoding:
    // ConvoraDictationPromptResult declares 9 before 8, yet the bytes carry 8 first.
    const std::map<std::string, std::vector<int>> fieldOrders = {
        {"AnalyticsEventUserParams", {1, 10, 2, 3, 4, 5, 6, 9, 7, 8, 11, 12, 13, 14}},
        {"StatsigMetadata", {1, 11, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"AccessTokenRefreshRequest", {1, 2, 6, 3, 4, 5}},
        {"AccessTokenRefreshResult", {1, 2, 10, 3, 4, 5, 7, 8, 9}},
        {"ConvoraDictationPromptResult", {1, 2, 3, 4, 5, 6, 7, 9, 8}},
    };

    std::size_t reorderedEnums = 0, reorderedMessages = 0;
    forEachEnum([&](const EnumDescriptor* enumeration) {
        std::vector<int> numbers;
        for (int i = 0; i < enumeration->value_count(); ++i)
            numbers.push_back(enumeration->value(i)->number());
        const auto given = valueOrders.find(enumeration->name());
        if (given != valueOrders.end()) {
            ++reorderedEnums;
            EXPECT_EQ(numbers, given->second) << enumeration->name();
        } else {
            // An enumeration with five values must declare exactly 0, 1, 2, 3, 4. One with a gap
            // or another order needs an entry in valueOrders.
            EXPECT_EQ(numbers, runs({{0, enumeration->value_count() - 1}})) << enumeration->name();
        }
    });
    forEachMessage([&](const Descriptor* message) {
        std::vector<int> numbers;
        for (int i = 0; i < message->field_count(); ++i)
            numbers.push_back(message->field(i)->number());
        const auto given = fieldOrders.find(message->name());
        if (given != fieldOrders.end()) {
            ++reorderedMessages;
            EXPECT_EQ(numbers, given->second) << message->name();
        } else {
            // Gaps are allowed here, unlike for enumerations: FerneTabGroupAction goes past its
            // reserved 3. A message without fields passes.
            EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end())) << message->name();
        }
    });
    // Shows that each table entry was met. A misspelled or removed name would otherwise leave its
    // entry unused without notice.
    EXPECT_EQ(reorderedEnums, valueOrders.size());
    EXPECT_EQ(reorderedMessages, fieldOrders.size());
}

TEST(AnalyticsSchema, OnlyTheTabGroupActionReservesANumberAndAName) {
    // The ASSERTs guard the index 0 that follows them. The reserved number keeps old data readable
    // as an unknown field: the bytes "18 05" (number 3, value 5) must never turn into a field with
    // another meaning.
    forEachMessage([](const Descriptor* message) {
        if (message->name() == "FerneTabGroupAction") {
            ASSERT_EQ(message->reserved_range_count(), 1);
            EXPECT_EQ(message->reserved_range(0)->start, 3);
            EXPECT_EQ(message->reserved_range(0)->end, 4); // exclusive
            ASSERT_EQ(message->reserved_name_count(), 1);
            EXPECT_EQ(message->reserved_name(0), "tab_count");
        } else {
            EXPECT_EQ(message->reserved_range_count(), 0) << message->name();
            EXPECT_EQ(message->reserved_name_count(), 0) << message->name();
        }
    });
}

} // namespace
