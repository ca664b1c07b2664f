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

// Put before each type name of the tables, with a dot between, both for the lookup in the
// generated pool and for protoc's --decode option. The tables can therefore use the short names.
const std::string package = "protobuf_analytics_events.v1";

// One row serves three tests. The text and the unknown bytes build a message, which must encode to
// bytes; bytes, and input where given, must decode to an equal message; and protoc must print
// bytes as text followed by unknownText. A change to one member usually needs a matching change to
// the others. The refused rows use only type and bytes and leave the text empty.
struct GoldenCase {
    const char* type;             // message name in the package
    // Presence is part of the value. A field named here is set even when it holds its default, so
    // "is_collapsed: false" gives "20 00", while an empty text gives no bytes at all. The text is
    // also compared with protoc's output, so it must be spelled as protoc prints it: fields in
    // ascending number order, enumeration names where the number has one, and plain numbers where
    // it has none, as in "action_type: 99".
    const char* text;             // the declared fields in the text format
    // Compared as a string with the result of hex(), so it needs upper-case digits and exactly one
    // space between bytes, with none at either end. Where a long row is split over several
    // literals, each piece but the last must end in a space, because the compiler joins them with
    // nothing between.
    const char* bytes;            // the binary form, in hex
    // Given as complete records, key included: "18 05" is number 3 with the value 5. The same
    // bytes must also stand at the end of the bytes member, as in "08 01 18 05". The defaults let
    // a row stop after bytes; a row that gives input must fill in this member and the next, with
    // "" when there is nothing unknown.
    const char* unknown = "";     // unknown fields the message holds besides (hex), always written last
    // Without a declared field there is no name, so the text format prints the number: "18 05"
    // becomes "3: 5", and the three letters under number 1 become 1: "abc". The TextFormat parser
    // is never given this member; it is used only for the comparison with protoc.
    const char* unknownText = ""; // the same unknown fields as the text format prints them
    // Covers what a decoder must accept though the encoder never writes it. Fields may come in
    // another order; a repeated singular field takes its last value ("08 01 08 02" gives 2); two
    // records of an embedded message are merged field by field; and a list of enumeration values
    // may come unpacked ("08 01 08 01") where the encoder writes it packed ("0A 02 01 01"). All of
    // them must encode again to bytes, not to this form.
    const char* input = "";       // another binary form that decodes to the same message (hex)
};

// A negative int32 or enumeration value is widened to 64 bits before encoding. Its 64 one bits
// fill nine groups of seven, each written as FF with the continuation bit, and the one bit left
// over becomes 01. An unsigned 4294967295 has only 32 bits and ends after five bytes, "FF FF FF FF
// 0F". A sint32 field does not use this form: zigzag turns -1 into 1, a single byte. The macro
// joins the literal before it, which must end in a space.
#define NEG1 "FF FF FF FF FF FF FF FF FF 01" // -1 as a varint: ten bytes

// Each record starts with a key, the field number times 8 plus the wire type: 0 varint, 1 eight
// bytes, 2 length and content, 5 four bytes. For "create_offer_end_time: 300" the number is 16, so
// the key is 128, which as a varint takes two bytes, "80 01"; 300 is 44 + 2 * 128, "AC 02".
// Doubles and floats have their low byte first, so 12.5 ends in "29 40". A map field in a row
// holds one entry at most, since the encoding fixes no order among several.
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
    // Every field of the envelope's messages once, each under its own number.
    {"AnalyticsEventEnvelope",
     R"(event_name: "a" event_class: "b" event_id: "c" event_created_at: "d" event_type: "e" )"
     R"(user_params { user_id: "u" } device_params { ip_address: "i" user_agent: "g" } )"
     R"(statsig { session_id: "s" } punch_out_info_token: "p" client_metadata { name: "n" version: "v" } )"
     R"(statsig_metadata_v2 { stable_id: "t" })",
     "0A 01 61 12 01 62 1A 01 63 22 01 64 2A 01 65 32 03 0A 01 75 3A 06 12 01 69 1A 01 67 4A 03 0A 01 73 "
     "52 01 70 5A 06 0A 01 6E 12 01 76 62 03 0A 01 74"},
    {"AnalyticsEventUserParams",
     R"(user_id: "a" phone_number_id: "b" unauthenticated_user_id: "c" auth_status: "d" plan_type: "e" )"
     R"(workspace_id: "f" organization_id: "g" email_domain_type: "h" workspace_type: "i" device_id: "j" )"
     "ads_segment_id: 7 is_open_internal: true is_veltra_internal: false is_test_user: true",
     "0A 01 61 12 01 62 1A 01 63 22 01 64 2A 01 65 32 01 66 3A 01 67 42 01 68 4A 01 69 52 01 6A 58 07 60 01 "
     "68 00 70 01"},
    {"StatsigUser",
     R"(user_id: "a" custom_ids { key: "k" value: "v" } email: "b" ip: "c" user_agent: "d" country: "e" )"
     R"(locale: "f" app_version: "g" custom { key: "q" value: "r" })",
     "0A 01 61 12 06 0A 01 6B 12 01 76 1A 01 62 22 01 63 2A 01 64 32 01 65 3A 01 66 42 01 67 4A 06 0A 01 71 "
     "12 01 72"},
    {"StatsigMetadata",
     R"(session_id: "a" user { user_id: "b" } device_model: "c" app_identifier: "d" locale: "e" )"
     R"(os_version: "f" app_version: "g" language: "h" device_type: "i" device_os: "j" stable_id: "k")",
     "0A 01 61 12 03 0A 01 62 1A 01 63 22 01 64 2A 01 65 32 01 66 3A 01 67 42 01 68 4A 01 69 52 01 6A 5A 01 "
     "6B"},
    {"StatsigMetadataV2",
     R"(stable_id: "a" sdk_type: "b" sdk_version: "c" session_id: "d" app_identifier: "e" app_version: "f" )"
     R"(device_model: "g" device_os: "h" locale: "i" language: "j" system_version: "k" system_name: "l" )"
     R"(user { user_id: "m" })",
     "0A 01 61 12 01 62 1A 01 63 22 01 64 2A 01 65 32 01 66 3A 01 67 42 01 68 4A 01 69 52 01 6A 5A 01 6B 62 "
     "01 "
     "6C 6A 03 0A 01 6D"},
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
    // Chat events: presence, open enumerations, lists and unknown fields.
    {"GroupChatsChatRequestActions",
     "step: GROUP_CHATS_CHAT_REQUEST_ACTIONS_STEP_ACCEPT_CHAT_REQUEST success: false", "08 02 10 00"},
    {"GroupChatsChatRequestActions", "step: GROUP_CHATS_CHAT_REQUEST_ACTIONS_STEP_ACCEPT_CHAT_REQUEST",
     "08 02"},
    {"GroupChatsChatRequestActions",
     "step: GROUP_CHATS_CHAT_REQUEST_ACTIONS_STEP_OPEN_CHAT_REQUESTS success: true", "08 01 10 01 18 05",
     "18 05", "3: 5", "18 05 08 01 10 01"},
    {"GroupChatsSidebarActions", "number_of_group_chats_shown: 0", "10 00"},
    {"GroupChatsInviteActions", "source: 12", "18 0C"},
    {"CopyTurnToClipboard", "text_format: MESSAGE_TEXT_FORMAT_MARKDOWN", "18 01"},
    {"CopyTurnToClipboard", "text_format: MESSAGE_TEXT_FORMAT_UNSPECIFIED", "18 00"},
    {"ConvoraSubscriptionUpsellTabSelected", "available_tabs: \"a\" available_tabs: \"b\"",
     "1A 01 61 1A 01 62"},
    {"ConvoraWritingBlockChecklistItemToggled", "checked: \"\"", "0A 00"},
    {"ConvoraWritingBlockChecklistItemToggled", "metric_value: -1", "38 " NEG1},
    {"ConvoraWritingBlockMagicEditAccepted", "magic_edit_segment_index: 4294967295", "28 FF FF FF FF 0F"},
    {"ConvoraWritingBlockMagicEditRejected", "magic_edit_segment_index: 0", "28 00"},
    {"ConvoraWritingBlockResumeExportClick", "click_type: 5", "20 05"},
    {"ConvoraCodeBlockRunButtonClicked", "model_previewable: false", "20 00"},
    {"ConvoraCodeBlockPreviewButtonClicked", "language: \"py\" client_previewable: true",
     "1A 02 70 79 28 01"},
    {"ConvoraCodeBlockShareButtonClicked", "conversation_id: \"\" post_id: \"x\"", "0A 00 22 01 78", "", "",
     "22 01 78 0A 00"},
    {"ConvoraSharedCodeBlockRemixButtonClicked", "is_authenticated: true", "18 01"},
    {"ConvoraSharedCodeBlockViewed", "post_id: \"p\"", "0A 01 70 18 01", "18 01", "3: 1", "18 01 0A 01 70"},
    {"ConvoraTurnComplete", "ttfvt_in_ms: 12.5", "11 00 00 00 00 00 00 29 40"},
    {"ConvoraTurnComplete", "time_to_last_token_ms: 0", "41 00 00 00 00 00 00 00 00"},
    {"ConvoraTurnComplete", "client_status: TURN_CLIENT_STATUS_CANCELLED", "20 04"},
    {"ConvoraTurnComplete", "client_status: 9", "20 09"},
    {"ConvoraModelDeprecationBannerDismissed", "conversation_id: \"\"", "0A 00"},
    // Voice: the same numbers as uint32 in one message and as double in the other, two-byte keys.
    {"ConvoraVoiceConnectionSetup", "session_create_time: 4294967295", "08 FF FF FF FF 0F"},
    {"ConvoraVoiceConnectionSetup", "session_create_time: 0", "08 00"},
    {"ConvoraVoiceConnectionSetup", "create_offer_end_time: 300 session_connected_time: 1",
     "80 01 AC 02 B0 03 01"},
    {"ConvoraVoiceConnectionSetup", "audio_input_acqusition_end_time: 1", "D8 02 01"},
    {"ConvoraVoiceConnectionSetupData", "session_create_time: 1.5", "09 00 00 00 00 00 00 F8 3F"},
    {"ConvoraVoiceConnectionSetupData", "create_offer_end_time: 300", "81 01 00 00 00 00 00 C0 72 40"},
    {"ConvoraVoiceConnectionSetupData", "audio_input_acquisition_end_time: 1.5",
     "D9 02 00 00 00 00 00 00 F8 3F"},
    {"ConvoraVoiceConnectionSetupData", "client_flags: \"a\" client_flags: \"\"", "BA 03 01 61 BA 03 00"},
    {"ConvoraVoiceConnectionSetupData", "get_status_is_prefetch: \"true\"", "C2 01 04 74 72 75 65"},
    {"ConvoraVoiceConnectionSetupData",
     "notification_permission_state: CONVORA_NOTIFICATION_PERMISSIONS_STATE_DENIED navigation_source: "
     "CONVORA_VOICE_MODE_NAVIGATION_SOURCE_CAR_PLAY",
     "80 04 03 98 04 0B"},
    {"ConvoraVoiceConnectionSetupData", "surface: 10", "18 0A"},
    {"ConvoraVoiceE2ELatency", "outbound_audio_rtp_timestamp: 90000 audio_e2e_latency_ms: 250",
     "08 90 BF 05 19 00 00 00 00 00 40 6F 40"},
    {"ConvoraVoiceEmbodimentToggle", "voice_metadata { mode: \"v\" } is_visible: true",
     "0A 03 0A 01 76 10 01"},
    {"ConvoraVoiceSession", "voice_metadata { }", "6A 00"},
    {"ConvoraVoiceSession", "num_of_turns_speaking: 3 voice_embodiment_non_focused_duration_ms: 0.5",
     "40 03 E9 01 00 00 00 00 00 00 E0 3F"},
    {"ConvoraVoiceSessionFeedbackDetails", "has_audio_issues: false", "10 00"},
    {"ConvoraVoiceMetadata", "has_video_enabled: false", "28 00"},
    {"ConvoraVoiceSessionUserPerceivedError",
     "error_type: CONVORA_VOICE_SESSION_USER_PERCEIVED_ERROR_TYPE_TOKEN_REQUEST_FAILED error_bucket: "
     "CONVORA_VOICE_SESSION_USER_PERCEIVED_ERROR_BUCKET_NETWORK",
     "10 05 20 03"},
    {"ConvoraVoiceCompanionSurfaceDisplayed",
     "companion_surface: CONVORA_COMPANION_SURFACE_CAR_PLAY is_resuming_existing_voice_session: false",
     "08 01 20 00"},
    // Dictation, cards, generation and the sidebar.
    {"ConvoraDictationError", "http_status: 503", "20 F7 03"},
    {"ConvoraDictationError", "http_status: 4294967295", "20 FF FF FF FF 0F"},
    {"ConvoraDictationSessionSummary", "error { category: CONVORA_DICTATION_ERROR_CATEGORY_NETWORK }",
     "3A 02 08 06"},
    {"ConvoraDictationSessionSummary", "transcript_length: 0 device_type: \"m\"", "80 01 00 8A 01 01 6D"},
    {"ConvoraDictationSessionSummary", "record_start_ts: 0 record_duration_ms: 250",
     "51 00 00 00 00 00 00 00 00 59 00 00 00 00 00 40 6F 40"},
    {"ConvoraDictationPromptResult",
     "prompt_sent: false not_sent_reason: CONVORA_DICTATION_NOT_SENT_REASON_DISCARDED", "20 00 38 01"},
    {"ConvoraDictationPromptResult",
     "message_edited: true prompt_end_action: CONVORA_DICTATION_PROMPT_END_ACTION_MANUAL_SEND",
     "40 01 48 02"},
    {"ConvoraOnboardingLoadingShown", "placeholder: \"\"", "0A 00"},
    {"ConvoraProjectViewed", "is_shared: false", "10 00"},
    {"ConvoraWrappedEntrypointShown",
     "preview_asset_size: CONVORA_WRAPPED_ENTRYPOINT_PREVIEW_ASSET_SIZE_LARGE preview_asset_shape: "
     "CONVORA_WRAPPED_ENTRYPOINT_PREVIEW_ASSET_SHAPE_ROUNDED_SQUARE has_video: true",
     "18 03 20 02 30 01"},
    {"ConvoraUpsellOrModalShown", "type: UPSELL_OR_MODAL_TYPE_CUSTOM_NUX_MODAL", "18 02"},
    {"ConvoraImageGenClientCheckpoint", "segment_metadata { segment_index: 0 render_complete_percent: 0.5 }",
     "32 0B 08 00 11 00 00 00 00 00 00 E0 3F"},
    {"ConvoraImageGenClientCheckpoint",
     "image_orientation: CONVORA_IMAGE_GEN_CLIENT_IMAGE_ORIENTATION_SQUARE virtual_model: \"v\"",
     "60 03 72 01 76"},
    {"ConvoraImageGenClientSegmentMetadata", "segment_index: -1", "08 " NEG1},
    {"ConvoraImageGenClick", "kind: CONVORA_IMAGE_GEN_CLICK_KIND_ANIMATE conversation_id: \"c\"",
     "08 01 22 01 63"},
    {"ConvoraVideoGenClick", "kind: CONVORA_VIDEO_GEN_CLICK_KIND_SHARE", "08 02 18 01", "18 01", "3: 1"},
    {"ConvoraVideoGenUpsellClick", "kind: CONVORA_VIDEO_GEN_UPSELL_CLICK_KIND_GET_MIVO kind_detail: \"\"",
     "08 03 12 00"},
    {"ConvoraSidebarMenuItemImpression",
     "menu_items: CONVORA_SIDEBAR_MENU_ITEM_IMAGE_HOME menu_items: CONVORA_SIDEBAR_MENU_ITEM_IMAGE_HOME",
     "0A 02 01 01", "", "", "08 01 08 01"},
    {"ConvoraSidebarMenuItemImpression", "menu_items: 200", "0A 02 C8 01"},
    {"ConvoraSidebarMenuItemImpression",
     "menu_items: CONVORA_SIDEBAR_MENU_ITEM_UNSPECIFIED menu_items: CONVORA_SIDEBAR_MENU_ITEM_IMAGE_HOME "
     "menu_items: 7",
     "0A 03 00 01 07", "", "", "08 00 0A 02 01 07"},
    {"ConvoraSidebarMenuItemClicked", "menu_item: CONVORA_SIDEBAR_MENU_ITEM_UNSPECIFIED", "08 00"},
    {"ConvoraOnboardingToolsSkipClicked", "step_type: \"s\"", "0A 01 73"},
    // Turns, sign-in, checkout, workspaces and referrals.
    {"ConvoraConversationMetadata", "id: \"c1\" is_temporary: false", "0A 02 63 31 10 00"},
    {"ConvoraTurnStart", "user_message_metadata { }", "0A 00"},
    {"ConvoraTurnStart", "turn_session_id: \"t\"", "22 01 74 28 01", "28 01", "5: 1"},
    {"ConvoraResumeError", "error_code: -1", "28 " NEG1},
    {"ConvoraTurnFinish", "time_to_first_token_ms: 1.5 system_hints: \"a\" system_hints: \"\"",
     "41 00 00 00 00 00 00 F8 3F 4A 01 61 4A 00"},
    {"ConvoraTurnTerminalError", "user_message_metadata { } plan_type_bucket: \"x\"", "0A 00 72 01 78"},
    {"ConvoraTurnInterrupted", "interruption_type: 9", "18 09"},
    {"ConvoraYougovSurveyLogin", "visa: \"\"", "0A 00"},
    {"ConvoraAppForeground", "external_return { } is_ad_link: false", "1A 00 20 00"},
    {"ConvoraInAppBrowserAction", "action: CONVORA_IN_APP_BROWSER_ACTION_TYPE_OPEN duration_ms: -1",
     "08 01 18 " NEG1},
    {"ConvoraGoogleOneTapEvent",
     "event_type: GOOGLE_ONE_TAP_EVENT_TYPE_PROMPT_NOT_DISPLAYED not_displayed_reason: \"x\"",
     "10 06 1A 01 78"},
    {"ConvoraGoogleOneTapEvent", "event_type: GOOGLE_ONE_TAP_EVENT_TYPE_CLIENT_ID_MISSING", "10 05"},
    {"ConvoraActiveBranchSwitched", "previous_branch_index: 0 next_branch_index: 1", "28 00 30 01"},
    {"ConvoraCheckoutPageShown", "checkout_id: \"a\"", "0A 01 61"},
    {"ConvoraCheckoutPaymentSuccessPage", "checkout_id: \"a\"", "12 01 61"},
    {"ConvoraCheckoutPaymentMethodInfoCompleted", "prefill: false", "20 00"},
    {"ConvoraCheckoutBillingAddressInfoCompleted", "prefill: false", "18 00"},
    {"ConvoraWrenkCheckoutStartPageShown", "individual_link_visible: false", "08 00"},
    {"ConvoraWrenkCheckoutCreditQuantitySubmitted",
     "initial_credit_quantity: 10 final_credit_quantity: 25 changed_from_initial: true", "18 0A 20 19 28 01"},
    {"ConvoraPartnerReferralCaptured", "additional_partner_params { key: \"k\" value: \"v\" }",
     "5A 06 0A 01 6B 12 01 76"},
    {"ConvoraPartnerReferralCaptured",
     "is_test_mode: false additional_partner_params { key: \"k\" value: \"v\" }",
     "50 00 5A 06 0A 01 6B 12 01 76"},
    {"ConvoraWorkspaceSeatTypeChanged",
     "previous_seat_type: CONVORA_WORKSPACE_SEAT_TYPE_DEFAULT next_seat_type: "
     "CONVORA_WORKSPACE_SEAT_TYPE_USAGE_BASED surface: "
     "CONVORA_WORKSPACE_SEAT_TYPE_CHANGE_SURFACE_MEMBERS_TAB",
     "10 01 18 02 20 01"},
    {"ConvoraWorkspaceDefaultSeatTypeChanged",
     "previous_seat_type: CONVORA_WORKSPACE_SEAT_TYPE_DEFAULT next_seat_type: "
     "CONVORA_WORKSPACE_SEAT_TYPE_USAGE_BASED surface: "
     "CONVORA_WORKSPACE_SEAT_TYPE_CHANGE_SURFACE_MEMBERS_TAB",
     "10 01 18 02 20 01"},
    {"ConvoraAccountSwitcherInteraction", "account_count: 0 likely_professional_domain: true", "58 00 60 01"},
    {"ConvoraSwitchedDifferentUserIds", "placeholder: false", "08 00"},
    {"ConvoraUsageBasedWorkspaceAccessModalAction",
     "action_type: CONVORA_USAGE_BASED_WORKSPACE_ACCESS_MODAL_ACTION_TYPE_BACK_TO_WRENK_CLICKED", "08 02"},
    // Files, avatar and apps.
    {"ConvoraFileLibraryStartChat", "artifact_ids: \"a\" artifact_ids: \"\" artifact_ids: \"a\"",
     "12 01 61 12 00 12 01 61"},
    {"ConvoraFileLibraryFileInteraction", "selected_count: 4294967295", "38 FF FF FF FF 0F"},
    {"ConvoraFileLibraryFileInteraction",
     "interaction_type: CONVORA_FILE_LIBRARY_FILE_INTERACTION_TYPE_SELECTED", "08 01 12 01 61", "12 01 61",
     "2: \"a\""},
    {"ConvoraFileLibraryLoad", "load_type: 7 success: false", "10 07 18 00"},
    {"ConvoraFileLibrary", "action: CONVORA_FILE_LIBRARY_ACTION_UNSPECIFIED conversation_id: \"\\303\\251\"",
     "08 00 1A 02 C3 A9"},
    {"ConvoraAvatarFocusChanged",
     "destination: CONVORA_AVATAR_FOCUS_STATE_UNSPECIFIED visualization_style: 4", "08 00 18 04"},
    {"ConvoraAppClick", "name: CONVORA_APP_CLICK_TARGET_CONNECT connector_id: \"abc\"",
     "08 01 12 03 61 62 63"},
    {"ConvoraAppClick", "category_id: \"c\"", "1A 01 63 20 01", "20 01", "4: 1"},
    {"ConvoraAppDirectoryImpression", "entrypoint: 6", "08 06"},
    {"ConvoraAppPageView",
     "name: CONVORA_APP_PAGE_NAME_PLUS_MENU referrer: CONVORA_APP_PAGE_NAME_SIDEBAR connector_id: \"\"",
     "08 06 10 05 1A 00"},
    {"ConvoraFileUploadBlobUpload", "duration_ms: 1500", "80 01 DC 0B"},
    {"ConvoraFileUploadMarkUploaded", "error_code: -1", "50 " NEG1},
    {"ConvoraFileUploadInitiated", "file_size_bytes: 8589934592 store_in_library: false",
     "30 80 80 80 80 20 48 00"},
    {"ConvoraFileUploadCreateFileEntry",
     "status: CONVORA_FILE_UPLOAD_STEP_STATUS_FAILED store_in_library: false", "38 03 70 00"},
    {"ConvoraFileUploadPendingAttachmentPreparation", "status: CONVORA_FILE_UPLOAD_STEP_STATUS_FAILED",
     "18 03"},
    {"ConvoraFileUploadInitiated", "destination: \"x\"", "3A 01 78"},
    {"ConvoraFileUploadProcessUploadStream", "destination: \"x\"", "62 01 78"},
    {"ConvoraFileUploadInitiated", "", "62 01 78", "62 01 78", "12: \"x\""},
    // Image features: doubles, zigzag sint32 and the lightbox metadata merged field by field.
    {"ConvoraImageFeaturedExperienceTapped",
     "experience_id: \"\" kind: CONVORA_IMAGE_FEATURED_EXPERIENCE_KIND_TYPE_UNSPECIFIED", "0A 00 10 00"},
    {"ConvoraImageFeaturedExperienceImpression", "kind: 5", "10 05 22 01 6D", "22 01 6D", "4: \"m\""},
    {"ConvoraImageComposerTabSelected", "tab: 3 has_selected_prompt: false", "08 03 18 00"},
    {"ConvoraImageComposerUploadsTabImpression", "recent_upload_count: -1 has_selected_prompt: false",
     "08 FF FF FF FF FF FF FF FF FF 01 10 00"},
    {"ConvoraImageMivoHolidayPromoImpression", "dummy_field: 0", "08 00"},
    {"ConvoraImageComposerUploadSelected", "upload_file_id: \"u\" prompt_id: \"p\" position: 7",
     "0A 01 75 22 01 70 38 07", "", "", "38 07 0A 01 75 22 01 70"},
    {"ConvoraImagePromptSent", "surface: CONVORA_IMAGE_PROMPT_SENT_SURFACE_TYPE_UNSPECIFIED", "38 00"},
    {"ConvoraImagePromptImpression", "position: -1", "18 " NEG1},
    {"ConvoraImageSuggestionItemInteraction", "interaction_type: 9", "08 09"},
    {"ConvoraImageHomeTrendingStyleAssetsRendered", "elapsed_time_since_view_appeared_ms: 0",
     "09 00 00 00 00 00 00 00 00"},
    {"ConvoraImageHomeTrendingStyleAssetsRendered", "elapsed_time_since_view_appeared_ms: -0",
     "09 00 00 00 00 00 00 00 80"},
    {"ConvoraImageHomeFirstInteraction", "elapsed_time_since_view_appeared_ms: 1.5",
     "11 00 00 00 00 00 00 F8 3F"},
    {"ConvoraImageHomeGalleryImagesRendered", "limit: 1 elapsed_time_since_view_appeared_ms: 1.5",
     "08 01 19 00 00 00 00 00 00 F8 3F 10 05", "10 05", "2: 5", "08 01 10 05 19 00 00 00 00 00 00 F8 3F"},
    {"ConvoraImageHomeNuxEvents", "type: CONVORA_IMAGE_HOME_NUX_TYPE_UNSPECIFIED", "08 00"},
    {"ConvoraImageTagUploaded", "ownership_type: CONVORA_IMAGE_TAG_OWNERSHIP_TYPE_UNSPECIFIED", "08 00"},
    {"ConvoraImageTagSelected", "ownership_type: 5", "10 05"},
    {"ConvoraImageTagUnitImpression", "self_image_tag_count: 0", "08 00"},
    {"ConvoraImageTagManualTextEntrySent",
     "prompt_group_id: \"g\" self_image_tag_count: 2 other_image_tag_count: 3", "0A 01 67 10 02 18 03", "",
     "", "18 03 0A 01 67 10 01 10 02"},
    {"ConvoraImageLightboxMetadata", "message_id: \"m\"", "5A 01 6D"},
    {"ConvoraImageLightboxMetadata", "session_id: \"s\" file_id: \"\" conversation_id: \"c\"",
     "0A 01 73 22 00 52 01 63 2A 01 61", "2A 01 61", "5: \"a\"", "52 01 63 2A 01 61 22 00 0A 01 73"},
    {"ConvoraImageLightboxCloseButtonTapped", "metadata { }", "0A 00"},
    {"ConvoraImageLightboxCloseButtonTapped", "metadata { session_id: \"s\" file_id: \"g\" }",
     "0A 06 0A 01 73 22 01 67", "", "", "0A 06 0A 01 73 22 01 66 0A 03 22 01 67"},
    {"ConvoraImageLightboxImageUploadSuggestionImpression",
     "surface: CONVORA_IMAGE_LIGHTBOX_SUGGESTION_SURFACE_EMPTY_CONVERSATION metadata { } "
     "uploaded_images_count: 2",
     "08 01 12 00 18 02"},
    {"ConvoraImageLightboxImpression", "source: CONVORA_IMAGE_LIGHTBOX_SOURCE_TYPE_UNSPECIFIED", "10 00"},
    {"ConvoraImageLightboxSubmitButtonTapped", "has_text: false", "10 00"},
    {"ConvoraImageLightboxButtonTapped", "button: 21", "10 15"},
    {"ConvoraImagePhotoBoothShown", "entrypoint: CONVORA_IMAGE_PHOTO_BOOTH_ENTRYPOINT_TYPE_UNSPECIFIED",
     "10 00"},
    {"ConvoraImagePhotoBoothStyleSelected", "entrypoint: 7", "20 07 28 01", "28 01", "5: 1"},
    {"ConvoraImageReusableUploadsItemSelected", "index: -1", "18 01"},
    {"ConvoraImageReusableUploadsItemSelected", "index: 1", "18 02"},
    {"ConvoraImageReusableUploadsItemRemoved", "index: -64", "18 7F"},
    {"ConvoraImageReusableUploadsItemRemoved", "index: 64", "18 80 01"},
    {"ConvoraImageReusableUploadsItemRemoved", "index: -2", "18 03"},
    {"ConvoraImageReusableUploadsItemSelected", "reusable_upload_count: -1 index: 0",
     "10 FF FF FF FF FF FF FF FF FF 01 18 00"},
    {"ConvoraImageReusableUploadsPickerShown", "source: 9", "08 09 18 01", "18 01", "3: 1"},
    {"ConvoraImageShareSheetAction", "action: 9 destination_id: \"\"", "08 09 12 00"},
    // Ads, model picker, onboarding, health, places, location and products: float, uint64.
    {"ConvoraFenmarUnitAction", "action: CONVORA_FENMAR_UNIT_ACTION_TYPE_UNSPECIFIED", "20 00"},
    {"ConvoraFenmarUnitAction", "action: 42", "20 2A"},
    {"ConvoraAdClickSignals", "click_x_px: -1 click_y_px: -2", "50 01 58 03"},
    {"ConvoraAdClickSignals", "visible_area_fraction: 0.5", "A5 01 00 00 00 3F"},
    {"ConvoraAdClickSignals",
     "time_since_focus_ms: 18446744073709551615 continuous_visible_duration_ms: 1099511627776",
     "08 FF FF FF FF FF FF FF FF FF 01 A8 01 80 80 80 80 80 20"},
    {"ConvoraAdClickSignals", "was_client_active_at_click: false", "10 00 18 01", "18 01", "3: 1"},
    {"ConvoraAdsPlacementContentReceived", "card_count: -1", "28 " NEG1},
    {"ConvoraAdSentinelPayload", "v: 1 click_signals { }", "08 01 12 00"},
    {"ConvoraModelPickerEvent", "surface: CONVORA_MODEL_PICKER_SURFACE_UNSPECIFIED", "10 00"},
    {"ConvoraModelPickerEvent",
     "ui_event { } model_changed_event { save_as_default: false } default_model_changed_event { }",
     "1A 00 22 02 10 00 2A 00", "", "", "2A 00 22 02 10 00 1A 00"},
    {"ConvoraModelPickerEvent", "surface: 5", "10 05 08 01", "08 01", "1: 1"},
    {"ConvoraKavalOnboardingConnectorInfo",
     "connector_ids: \"a\" connector_ids: \"b\" connector_ids: \"\" connect_flow: false",
     "0A 01 61 0A 01 62 0A 00 10 00"},
    {"ConvoraKavalOnboardingEvent", "type: 18 connector_info { }", "08 12 12 00"},
    {"ConvoraHealthViewEvent",
     "kind: CONVORA_HEALTH_VIEW_EVENT_KIND_LIFECYCLE lifecycle { } elicitation { onboarding_required: false "
     "}",
     "20 01 52 00 82 01 02 10 00"},
    {"ConvoraHealthViewEvent", "sync_session_id: \"s\"", "2A 01 73 30 01", "30 01", "6: 1"},
    {"ConvoraHealthViewProjectEvent", "action: 7", "08 07"},
    {"ConvoraHealthViewProjectEvent",
     "action: CONVORA_HEALTH_VIEW_PROJECT_ACTION_CONVERSATION_MOVED_TO_HEALTH_SUCCEEDED", "08 0B"},
    {"ConvoraHealthSyncEvent", "is_linked: false months_synced: -1",
     "30 00 38 FF FF FF FF FF FF FF FF FF 01"},
    {"ConvoraPlacesFullscreenOpened",
     "conversation_id: \"\" entry_point: CONVORA_PLACES_ENTRY_POINT_UNSPECIFIED", "0A 00 20 00"},
    {"ConvoraPlacesFullscreenOpened", "entry_point: 7", "20 07"},
    {"ConvoraPlacesFilterButtonClicked",
     "filter_value_bool: false filter_value_number: 0.5 filter_value_string: \"\"",
     "28 00 35 00 00 00 3F 3A 00"},
    {"ConvoraPlacesBusinessEntityDetailsClosed",
     "trigger: CONVORA_PLACES_ENTITY_DETAILS_CLOSED_TRIGGER_SYSTEM_DISMISS", "40 04"},
    {"ConvoraPlacesMarkerHovered", "entity_index: -1", "28 " NEG1},
    {"ConvoraPlacesMapReady", "webview_load_time_ms: 1500", "28 DC 0B 40 01", "40 01", "8: 1"},
    {"ConvoraPlacesSearchStopButtonClicked", "fullscreen_session_id: \"f\"", "1A 01 66 20 01", "20 01",
     "4: 1"},
    {"ConvoraLocationBannerShown", "entry_point: CONVORA_PRECISE_LOCATION_ENTRY_POINT_UNSPECIFIED", "08 00"},
    {"ConvoraPreciseLocationLocationSharingSuccess",
     "authorization_status: 6 accuracy_authorization: CONVORA_LOCATION_ACCURACY_AUTHORIZATION_FULL_ACCURACY "
     "interaction: CONVORA_LOCATION_PERMISSION_INTERACTION_CALL_TO_ACTION_BUTTON",
     "10 06 18 01 20 02"},
    {"ConvoraLocationPermissionSettingsOpened",
     "interaction: CONVORA_LOCATION_PERMISSION_INTERACTION_CALL_TO_ACTION_BUTTON accuracy_authorization: "
     "CONVORA_LOCATION_ACCURACY_AUTHORIZATION_FULL_ACCURACY",
     "18 02 20 01"},
    {"ConvoraLocationPermissionStateObserved",
     "source: CONVORA_LOCATION_PERMISSION_STATE_OBSERVED_SOURCE_APP_LAUNCH", "08 01 20 01", "20 01", "4: 1"},
    {"ConvoraProductClickedEvent", "product_id: \"\" turn_index: -1 has_popular_tag: false",
     "0A 00 40 FF FF FF FF FF FF FF FF FF 01 70 00"},
    {"ConvoraProductInteractionEvent", "type: 3 product_event_uuid: \"u\"", "08 03 82 01 01 75"},
    {"ConvoraProductOfferClickedEvent", "product_hostname: \"h\"", "22 01 68 2A 01 61", "2A 01 61",
     "5: \"a\""},
    {"ConvoraProductOfferInteractionEvent", "type: 4 product_hostname: \"a\"", "08 04 2A 01 61"},
    {"ConvoraProductOfferListShownEvent", "offer_count: 3", "60 03"},
    {"ConvoraProductOfferShownEvent", "offer_index: 3 has_popular_tag: true", "60 03 88 01 01"},
    {"ConvoraProductGroupClickedEvent", "", "60 01", "60 01", "12: 1"},
};

/// Binary forms that no message decodes from: a string field must hold valid UTF-8, wherever it
/// is (a singular field, a list element, a map key, a field of an embedded message).
const GoldenCase refusedCases[] = {
    {"ConvoraFileLibrary", "", "1A 01 FF"},
    {"ConvoraFileLibraryStartChat", "", "12 02 C3 28"},
    {"ConvoraPartnerReferralCaptured", "", "5A 05 0A 01 FF 12 00"},
    {"ConvoraImageLightboxCloseButtonTapped", "", "0A 03 5A 01 80"},
    {"FerneBrowserInventoryDefault", "", "0A 03 ED A0 80"}, // an encoded surrogate
};

#undef NEG1

// Gives the form the tables are written in, so that a failed comparison shows the differing bytes
// in readable form and not as raw binary. The two bytes 0x08 0x07 become "08 07"; an empty string
// stays empty, which matches the rows with no bytes.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned because the shift below would otherwise give a negative index for bytes
    // from 0x80 up, where char is signed. 0xA5 then picks digits[10] and digits[5], "A5".
    for (const unsigned char b : bytes) {
        // The separator goes before every byte but the first, so no space is left at the end to
        // spoil the comparison with the table.
        if (!out.empty())
            out += ' ';
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

// The inverse of hex() for the tables' spelling. Each byte must have both its digits, side by
// side; spaces between bytes are skipped. Text that does not start a hex number makes std::stoi
// throw, which fails the test. An empty text gives an empty string, so rows without unknown fields
// need no special case.
std::string unhex(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ')
            continue;
        // Zero bytes are appended like any others: the std::string carries its own length, so "20
        // 00" gives two bytes. That is why the results are passed on as std::string and never as a
        // C string.
        bytes += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
        // Steps over the second digit; the loop's own increment then moves to what follows. In "1A
        // 00" the index goes 0, 1 for the first byte, 2 for the space, and 3, 4 for the second
        // byte.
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
        // White space adds a space only when there is already text and that text does not end in a
        // space. This drops leading white space and shrinks line breaks with their indentation to
        // one space. An empty embedded message, which protoc prints as an opening brace, a line
        // break and a closing brace, becomes "{ }", the spelling the table uses.
        if (!std::isspace(c))
            out += static_cast<char>(c);
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    // The loop leaves at most one space at the end, so removing a single character is enough. The
    // check for an empty string has to come first, because back() needs at least one character.
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Creates an empty message from a name in the table, so that no generated header is needed for
// each type. The result is of the generated class, not a dynamic one, so the tests exercise the
// code the library is compiled with. The caller owns it. An unknown name gives null, which the
// tests must check before they use the pointer.
std::unique_ptr<Message> newMessage(const std::string& type) {
    const auto* descriptor =
        google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(package + "." + type);
    if (!descriptor)
        return nullptr;
    // The prototype is a shared constant instance that belongs to the factory; New() makes a
    // separate one on the heap, which the unique_ptr then deletes.
    return std::unique_ptr<Message>(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
}

/// `protoc --decode=<type>` of `bytes` against the schema files themselves; protoc comes from PATH.
testsupport::ToolRun protocDecode(const std::string& type, const std::string& bytes) {
    // With --decode, protoc reads one binary message from standard input and prints it in the text
    // format. The type needs its full name. The import root given with -I is the directory against
    // which both the file names below and the imports inside those files are resolved.
    std::vector<std::string> argv{"protoc", "--decode=" + package + "." + type, "-I",
                                  VTR_PROTOBUF_SCHEMA_ROOT};
    // Passes every schema file, so the caller does not have to know which one declares the type.
    // The list is the same one the schema tests read, so a file added to the build is covered here
    // as well.
    for (const std::string& file : vtr::proto::testing::schemaFileNames())
        argv.push_back(file);
    return testsupport::runTool(std::move(argv), bytes);
}

// Identifies the row in a failure message, since the tests loop over whole tables and the line
// number of an assertion does not tell which row failed. A refused row, having no text, reads like
// "ConvoraFileLibrary {} 1A 01 FF".
std::string describe(const GoldenCase& c) {
    return std::string(c.type) + " {" + c.text + "} " + c.bytes;
}

// The encoding direction on its own: the message is built from the text, never from bytes, so an
// error in the decoder cannot hide a matching one in the encoder. A row that cannot be built ends
// the test at once, while a row with the wrong bytes is reported and the loop goes on.
TEST(WireForm, EncodesEachGoldenMessageToItsBytes) {
    for (const GoldenCase& c : goldenCases) {
        const auto message = newMessage(c.type);
        ASSERT_TRUE(message) << c.type;
        // Must come before the merge below, because parsing a text first clears the message and
        // would drop unknown fields already added. The parser also refuses a field or value name
        // the schema does not have, so a renamed one shows up here.
        ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.text, message.get())) << describe(c);
        // Merging keeps the fields set from the text. The numbers in these bytes are not declared
        // for the type, so they go into the message's unknown fields; an empty string merges
        // nothing and succeeds.
        ASSERT_TRUE(message->MergeFromString(unhex(c.unknown))) << describe(c);
        // Known fields are written in ascending number order and the unknown ones after them,
        // whatever order the text or the .proto file uses. For the text "action_type:
        // FERNE_TAB_GROUP_ACTION_TYPE_CREATED" with the unknown "18 05" the result is "08 01 18
        // 05".
        EXPECT_EQ(hex(message->SerializeAsString()), c.bytes) << describe(c);
    }
}

// The decoding direction. Each binary form is decoded and then checked in three ways: against the
// message built from the text, for its unknown fields alone, and by encoding it again. The message
// to compare with is built just as in the encoding test, text first and unknown fields after.
TEST(WireForm, DecodesEachGoldenBytesToItsMessageAndWritesThemAgain) {
    for (const GoldenCase& c : goldenCases) {
        const auto expected = newMessage(c.type);
        ASSERT_TRUE(expected) << c.type;
        ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.text, expected.get())) << describe(c);
        ASSERT_TRUE(expected->MergeFromString(unhex(c.unknown))) << describe(c);

        // The row's own bytes are always tried, even when they are empty: an empty input is a
        // valid encoding of a message with no fields set. The views point into string literals,
        // which outlive the loop.
        std::vector<std::string_view> inputs{c.bytes};
        // Looks at the first character, so the default "" means that the row has no second form.
        if (*c.input)
            inputs.push_back(c.input);
        for (const std::string_view input : inputs) {
            // A new message for each input keeps one decoding from influencing the next. The
            // pointer needs no check, as the same type name has already given a message above.
            const auto decoded = newMessage(c.type);
            ASSERT_TRUE(decoded->ParseFromString(unhex(input))) << describe(c) << " from " << input;
            // Presence matters in what the rows expect: a field decoded from "20 00" is set to
            // false, and that is a different message from one decoded from no bytes.
            EXPECT_TRUE(vtr::proto::equal(*decoded, *expected)) << describe(c) << " from " << input;
            std::string unknown;
            // Writes just the unknown fields of the outer message, without the declared ones.
            // Those of an embedded message are not included.
            decoded->GetReflection()->GetUnknownFields(*decoded).SerializeToString(&unknown);
            // Also catches a change in the schema. If a number listed as unknown became a declared
            // field, or a declared one were dropped, this set would no longer match the row; where
            // the row lists nothing, it must be empty. From the input "18 05 08 01" exactly "18
            // 05" must remain.
            EXPECT_EQ(hex(unknown), c.unknown) << describe(c) << " from " << input;
            // Whatever form came in, the one written is the row's bytes: "22 01 78 0A 00" comes
            // out as "0A 00 22 01 78". Unknown fields survive the round trip but move to the end.
            EXPECT_EQ(hex(decoded->SerializeAsString()), c.bytes) << describe(c) << " from " << input;
        }
    }
}

// Checks the table against a second reader. The other two tests use the generated classes for both
// sides, so generated code that differs from the .proto files could still agree with itself;
// protoc here reads the files directly. It starts one process for each row, which makes it much
// slower than those tests.
TEST(WireForm, ProtocDecodesTheGoldenBytesToTheSameFields) {
    for (const GoldenCase& c : goldenCases) {
        const testsupport::ToolRun run = protocDecode(c.type, unhex(c.bytes));
        // Ends the test at the first row protoc rejects, with its error output in the message. A
        // missing type or a schema file that does not parse would otherwise fail for every row in
        // turn.
        ASSERT_EQ(run.status, 0) << describe(c) << ": " << run.err;
        // Compares spelling, not meaning: "0.50" for 0.5 would parse in the other tests and still
        // fail here, and a letter outside ASCII must be written as its octal escapes, such as
        // \303\251. Unknown fields are printed after the declared ones, so their text is appended.
        // When either part is empty, oneLine() removes the space left over from joining them.
        EXPECT_EQ(oneLine(run.out), oneLine(std::string(c.text) + " " + c.unknownText))
            << describe(c) << "\nprotoc printed:\n"
            << run.out;
    }
}

// Both readers must refuse each row, the generated class through its return value and protoc
// through its exit status. The records are well formed apart from the text they carry: keys and
// lengths are right, so the refusal comes from the string check and not from broken framing.
TEST(WireForm, RefusesStringsThatAreNotUTF8AsProtocDoes) {
    for (const GoldenCase& c : refusedCases) {
        const auto message = newMessage(c.type);
        ASSERT_TRUE(message) << c.type;
        // In "1A 01 FF" the string is the single byte FF, which never occurs in UTF-8. In "12 02
        // C3 28" the C3 announces a second byte of the form 10xxxxxx, which 28 is not. The row
        // ending in 80 has a continuation byte with nothing before it, inside an embedded message.
        // Proto3 parsing checks string fields at every level, so one bad string makes the whole
        // parse fail.
        EXPECT_FALSE(message->ParseFromString(unhex(c.bytes))) << describe(c);
        // Only the exit status is compared, so the wording of protoc's error may change between
        // releases without breaking the test.
        EXPECT_NE(protocDecode(c.type, unhex(c.bytes)).status, 0) << describe(c);
    }
}

} // namespace
