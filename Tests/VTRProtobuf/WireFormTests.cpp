// The binary form of the analytics messages, one golden row per case: the message in the text
// format, its bytes, and both directions (the message encodes to the bytes, the bytes decode to the
// message and encode again unchanged). protoc, reading the .proto files themselves, decodes the
// same bytes to the same fields.

#include "Tests/Support/ToolRun.h"
#include "Tests/VTRProtobuf/SchemaFiles.h"

#include "VTRProtobuf/MessageConventions.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using google::protobuf::Message;

const std::string package = "protobuf_analytics_events.v1";

struct GoldenCase {
    const char* type;             // message name in the package
    const char* text;             // the declared fields in the text format
    const char* bytes;            // the binary form, in hex
    const char* unknown = "";     // unknown fields the message holds besides (hex), always written last
    const char* unknownText = ""; // the same unknown fields as the text format prints them
    const char* input = "";       // another binary form that decodes to the same message (hex)
};

#define NEG1 "FF FF FF FF FF FF FF FF FF 01" // -1 as a varint: ten bytes

const GoldenCase goldenCases[] = {
    // Presence, unknown fields and open enumerations.
    {"FerneTabGroupAction", "", ""},
    {"FerneTabGroupAction", "is_collapsed: false", "20 00"},
    {"FerneTabGroupAction",
     "action_type: FERNE_TAB_GROUP_ACTION_TYPE_COLLAPSED_STATE_CHANGED is_collapsed: true "
     "symbol_type: FERNE_TAB_GROUP_SYMBOL_TYPE_EMOJI",
     "08 07 20 01 28 02"},
    {"FerneTabGroupAction", "", "18 05", "18 05", "3: 5"}, // 3 is reserved
    {"FerneTabGroupAction", "action_type: FERNE_TAB_GROUP_ACTION_TYPE_CREATED", "08 01 18 05", "18 05",
     "3: 5", "18 05 08 01"},
    {"FerneTabGroupAction", "action_type: FERNE_TAB_GROUP_ACTION_TYPE_MOVED_TABS_TO_GROUP", "08 02", "", "",
     "08 01 08 02"}, // the later occurrence wins
    {"FerneTabGroupAction", "action_type: 99", "08 63"},
    {"FerneTabGroupAction", "action_type: -1", "08 " NEG1},
    // Lists: each string its own record, an empty item still written.
    {"FerneContextualSuggestionActionItem", R"(triggers: "")", "1A 00"},
    {"FerneContextualSuggestionAction",
     R"(step: FERNE_CONTEXTUAL_SUGGESTION_ACTION_STEP_SHOW actions { suggestion_id: "a" triggers: "x" triggers: "y" })",
     "08 01 12 09 0A 01 61 1A 01 78 1A 01 79"},
    {"FerneContextualSuggestionAction", "actions { }", "12 00"},
    {"FerneContextualSuggestionAction",
     R"(step: FERNE_CONTEXTUAL_SUGGESTION_ACTION_STEP_SHOW actions { } actions { suggestion_id: "" })",
     "08 01 12 00 12 02 0A 00", "", "", "12 00 08 01 12 02 0A 00"},
    {"FerneConcurrentLoginLimitAction",
     R"(action_type: FERNE_CONCURRENT_LOGIN_LIMIT_ACTION_TYPE_SHOWN total_user_count: 3 selected_user_id: "u")",
     "08 01 18 03 22 01 75"},
    {"FerneTabRemoveDuplicatesEvent", "removed_tab_count: 0", "10 00"},
    // The envelope and its metadata.
    {"AnalyticsEventEnvelope", "", ""},
    {"AnalyticsEventEnvelope", R"(event_name: "abc")", "0A 03 61 62 63"},
    {"AnalyticsEventEnvelope", "user_params { }", "32 00"},
    {"AnalyticsEventEnvelope", "event_params { }", "42 00"},
    {"AnalyticsEventEnvelope", R"(statsig_metadata_v2 { user { user_id: "abc" } })",
     "62 07 6A 05 0A 03 61 62 63"},
    {"AnalyticsEventEnvelope",
     R"(event_params { type_url: "type.googleapis.com/protobuf_analytics_events.v1.FerneTabGroupAction" )"
     R"(value: "\010\007 \001(\002" })", // a packed FerneTabGroupAction: 08 07 20 01 28 02
     "42 4E 0A 44 74 79 70 65 2E 67 6F 6F 67 6C 65 61 70 69 73 2E 63 6F 6D 2F 70 72 6F 74 6F 62 75 66 5F 61 "
     "6E 61 "
     "6C 79 74 69 63 73 5F 65 76 65 6E 74 73 2E 76 31 2E 46 65 72 6E 65 54 61 62 47 72 6F 75 70 41 63 74 69 "
     "6F 6E "
     "12 06 08 07 20 01 28 02"},
    {"AnalyticsEventUserParams", R"(workspace_type: "abc" device_id: "abc")",
     "4A 03 61 62 63 52 03 61 62 63"},
    {"AnalyticsEventUserParams", "is_test_user: false", "70 00"},
    {"AnalyticsEventUserParams", "ads_segment_id: -1", "58 " NEG1},
    {"AnalyticsEventUserParams", "is_open_internal: true", "60 01"},
    {"AnalyticsEventUserParams", "is_veltra_internal: true", "68 01"},
    {"AnalyticsEventDeviceParams", "", "0A 03 61 62 63", "0A 03 61 62 63",
     R"(1: "abc")"}, // it has no field 1
    {"StatsigUser", R"(custom_ids { key: "abc" value: "abc" })", "12 0A 0A 03 61 62 63 12 03 61 62 63"},
    {"StatsigUser", R"(custom { key: "k" value: "v" })", "4A 06 0A 01 6B 12 01 76"},
    // Access events.
    {"AccessFlowEntry", R"(cta: "")", "22 00"},
    {"AccessFlowEntry",
     "entry_point: ACCESS_FLOW_ENTRY_POINT_404_PAGE connection: ACCESS_FLOW_CONNECTION_TYPE_SSO",
     "18 45 28 07"},
    {"AccessFlowApiInvocation", "response_code: -1", "20 " NEG1},
    {"AccessFlowUserAction", "action_type: ACCESS_FLOW_USER_ACTION_TYPE_NATIVE_FOREGROUND", "10 28"},
    {"AccessFlowUserAction", "action_type: 39", "10 27"}, // the unused number stays a number
    {"AccessFlowSuccessAttribution", "attribution_context { }", "22 00"},
    {"AccessLogoutAction",
     "reason_v2: ACCESS_LOGOUT_REASON_V2_UNINTENTIONAL_SYSTEM_FORCED_TOKEN_INIT_ACCOUNT_FLAGS_LOAD_FAILED",
     "20 17"},
    {"AccessLogoutAction", "reason_v2: -5", "20 FB FF FF FF FF FF FF FF FF 01"},
    {"AccessTokenRefreshRequest", R"(requested_idempotent_refresh: true refresh_flow_id: "f")",
     "28 01 32 01 66"},
    {"AccessTokenRefreshResult", "is_irrecoverable: false", "38 00"},
    {"AccessTokenRefreshResult", "latency_ms: 4294967295", "40 FF FF FF FF 0F"},
    {"AccessTokenRefreshResult", R"(refresh_flow_id: "f")", "52 01 66"},
    {"AccessTokenRefreshResult", "result_type: ACCESS_TOKEN_REFRESH_RESULT_TYPE_SUCCESS", "28 01 30 01",
     "30 01", "6: 1", "30 01 28 01"}, // 6 is unused
    // Browser events.
    {"FerneNavlinksAction",
     "step: FERNE_NAVLINKS_ACTION_STEP_CLICK source: FERNE_NAVLINKS_SOURCE_SEARCH_TAB navlink_index: 0",
     "08 02 10 03 18 00"},
    {"FerneNavlinksAction", "navlink_index: -1", "18 " NEG1},
    {"FerneSafeSearchToggleAction",
     "step: FERNE_SAFE_SEARCH_TOGGLE_ACTION_STEP_TOGGLE from_enabled: true to_enabled: false",
     "08 02 10 01 18 00"},
    {"FerneBrowserInventoryDefault", R"(default_browser: "abc")", "0A 03 61 62 63"},
    {"FerneBrowserInventoryDefault", R"(default_browser: "")", "0A 00"},
    {"FerneClickSuperWidgetTab", "", "10 09", "10 09", "2: 9"},
    {"FerneGoogleSearchItAction", "from_tab: 9", "18 09"},
    // Agent events.
    {"FerneSideChatGuidedTourEvent",
     "step: FERNE_SIDE_CHAT_GUIDED_TOUR_STEP_SIDE_CHAT_TOGGLE action: "
     "FERNE_SIDE_CHAT_GUIDED_TOUR_ACTION_PRIMARY_BUTTON",
     "08 03 10 02"},
    {"FerneSideChatGuidedTourEvent", "step: FERNE_SIDE_CHAT_GUIDED_TOUR_STEP_UNSPECIFIED", "08 00"},
    {"InitiateFerneAgent", "source: INITIATE_FERNE_AGENT_SOURCE_XPC safe_mode: true", "08 04 18 01"},
    {"InitiateFerneAgent", R"(agent_id: "abc")", "12 03 61 62 63"},
    {"InitiateFerneAgent", "is_marshvine: false", "30 00"},
    {"InitiateFerneAgent", "previous_message_count: 0", "20 00"},
    {"InitiateFerneAgent", "source: 7", "08 07"},
    {"FerneAgentReportScreenSize", "height: 1080 width: 1920", "08 B8 08 10 80 0F"},
    {"FerneAgentReportScreenSize", "width: -1", "10 " NEG1},
    // Counters and attribution.
    {"ClientEventCounter", R"(counter_namespace: "abc" counter_name: "abc" metric_value: 2)",
     "0A 03 61 62 63 12 03 61 62 63 19 00 00 00 00 00 00 00 40"},
    {"ClientEventCounter", "metric_value: 0", "19 00 00 00 00 00 00 00 00"},
    {"MobileAppSetId", R"(id: "abc" scope: 2)", "0A 03 61 62 63 10 02"},
    {"MobileAppSetId", "scope: -1", "10 " NEG1},
    {"MobileAttributionContext", "advertising_id_enabled: false", "10 00"},
    {"MobileAttributionContext", "cold_start_count: 3", "38 03"},
    {"MobileAttributionContext", "app_set_id { }", "4A 00"},
    {"MobileAttributionContext", "app_set_id { scope: 1 }", "4A 02 10 01"},
};

#undef NEG1

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char b : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

std::string unhex(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ')
            continue;
        bytes += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
        ++i;
    }
    return bytes;
}

/// Text-format content on one line, for comparing the table's text with protoc's lines: every run
/// of white space becomes one space, none at either end (no string in the table holds a line break
/// or two spaces in a row).
std::string oneLine(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        if (!std::isspace(c))
            out += static_cast<char>(c);
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::unique_ptr<Message> newMessage(const std::string& type) {
    const auto* descriptor =
        google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(package + "." + type);
    if (!descriptor)
        return nullptr;
    return std::unique_ptr<Message>(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
}

/// `protoc --decode=<type>` of `bytes` against the schema files themselves; protoc comes from PATH.
testsupport::ToolRun protocDecode(const std::string& type, const std::string& bytes) {
    std::vector<std::string> argv{"protoc", "--decode=" + package + "." + type, "-I",
                                  VTR_PROTOBUF_SCHEMA_ROOT};
    for (const std::string& file : vtr::proto::testing::schemaFileNames())
        argv.push_back(file);
    return testsupport::runTool(std::move(argv), bytes);
}

std::string describe(const GoldenCase& c) {
    return std::string(c.type) + " {" + c.text + "} " + c.bytes;
}

TEST(WireForm, EncodesEachGoldenMessageToItsBytes) {
    for (const GoldenCase& c : goldenCases) {
        const auto message = newMessage(c.type);
        ASSERT_TRUE(message) << c.type;
        ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.text, message.get())) << describe(c);
        ASSERT_TRUE(message->MergeFromString(unhex(c.unknown))) << describe(c);
        EXPECT_EQ(hex(message->SerializeAsString()), c.bytes) << describe(c);
    }
}

TEST(WireForm, DecodesEachGoldenBytesToItsMessageAndWritesThemAgain) {
    for (const GoldenCase& c : goldenCases) {
        const auto expected = newMessage(c.type);
        ASSERT_TRUE(expected) << c.type;
        ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.text, expected.get())) << describe(c);
        ASSERT_TRUE(expected->MergeFromString(unhex(c.unknown))) << describe(c);

        std::vector<std::string_view> inputs{c.bytes};
        if (*c.input)
            inputs.push_back(c.input);
        for (const std::string_view input : inputs) {
            const auto decoded = newMessage(c.type);
            ASSERT_TRUE(decoded->ParseFromString(unhex(input))) << describe(c) << " from " << input;
            EXPECT_TRUE(vtr::proto::equal(*decoded, *expected)) << describe(c) << " from " << input;
            std::string unknown;
            decoded->GetReflection()->GetUnknownFields(*decoded).SerializeToString(&unknown);
            EXPECT_EQ(hex(unknown), c.unknown) << describe(c) << " from " << input;
            EXPECT_EQ(hex(decoded->SerializeAsString()), c.bytes) << describe(c) << " from " << input;
        }
    }
}

TEST(WireForm, ProtocDecodesTheGoldenBytesToTheSameFields) {
    for (const GoldenCase& c : goldenCases) {
        const testsupport::ToolRun run = protocDecode(c.type, unhex(c.bytes));
        ASSERT_EQ(run.status, 0) << describe(c) << ": " << run.err;
        EXPECT_EQ(oneLine(run.out), oneLine(std::string(c.text) + " " + c.unknownText))
            << describe(c) << "\nprotoc printed:\n"
            << run.out;
    }
}

} // namespace
