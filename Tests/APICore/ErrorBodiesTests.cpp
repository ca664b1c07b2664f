/*
 * Checks how error bodies turn into typed values and what descriptions and codes those values
 * give. A conversation body is matched against four forms, and the form it fits decides where the
 * description comes from. Metadata is lenient about unknown words but strict about structure, and
 * that affects the choice of form, because metadata that fails to decode rules out the standard
 * one. The conversationError and metadata helpers both use the shared decoder, so snake-case wire
 * keys reach the camel-case fields.
 */
#include "APICore/APICoding.h"
#include "APICore/ConversationDetailMetadata.h"
#include "APICore/ErrorBodies.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using vtr::ConversationDetailError;

ConversationDetailError conversationError(const std::string& json) {
    return vtr::APICoding::decoder().decode<ConversationDetailError>(json);
}

// Expected for both sso_mismatch and require_sso_login, but only when the body carries no message
// of its own.
constexpr const char* ssoText =
    "The SSO you logged in with does not match the SSO registered for this workspace. "
    "Try re-authenticating with that SSO.";

TEST(ConversationDetailErrorTest, BodiesDecodeToTheirFormAndDescription) {
    struct Case {
        const char* json;
        std::size_t form; // standard, pydantic, detailMessage, detailError
        std::optional<std::string> description;
    };
    // Order matters where a body could fit several forms. Usable metadata makes it standard even
    // with a code beside it, and a nested error makes it detailMessage even next to token_expired.
    // In the row with failing metadata the blocked feature lacks its name, and the code is what
    // still lets the body fit detailError. An empty list remains the pydantic form but has no
    // first msg to describe it.
    const Case cases[] = {
        {R"({"detail":{"message":"Slow down","conversation_detail_metadata":{}}})", 0, "Slow down"},
        {R"({"detail":{"conversation_detail_metadata":{"default_model_slug":"m"}}})", 0, std::nullopt},
        {R"({"detail":{"message":"Limit","code":"x","conversation_detail_metadata":{}}})", 0, "Limit"},
        // A metadata list that fails strictly makes the body another form.
        {R"({"detail":{"message":"m","code":"x","conversation_detail_metadata":{"blocked_features":[{"limit":1}]}}})",
         3, "m"},
        {R"({"detail":[{"msg":"first","type":"a"},{"msg":"second","type":"b"}]})", 1, "first"},
        {R"({"detail":[]})", 1, std::nullopt},
        {R"({"detail":{"error":{"message":"Revoked","code":"token_revoked"}}})", 2, "Revoked"},
        {R"({"detail":{"error":{"message":"Other","code":"something_else"}}})", 2, "Other"},
        {R"({"detail":{"error":{"message":"Nested"},"code":"token_expired"}})", 2, "Nested"},
        {R"({"detail":{"code":"sso_mismatch"}})", 3, ssoText},
        {R"({"detail":{"code":"require_sso_login"}})", 3, ssoText},
        {R"({"detail":{"code":"token_expired"}})", 3, std::nullopt},
        {R"({"detail":{"code":"unheard_of"}})", 3, std::nullopt},
        {R"({"detail":{"message":"Told","code":"sso_mismatch"}})", 3, "Told"},
    };
    for (const auto& c : cases) {
        const auto error = conversationError(c.json);
        // The index is the position in the variant, so reordering its alternatives would break the
        // numbers in the table.
        EXPECT_EQ(error.value().index(), c.form) << c.json;
        EXPECT_EQ(error.errorDescription(), c.description) << c.json;
    }
}

TEST(ConversationDetailErrorTest, KeepsRecognisedAndUnrecognisedCodes) {
    using Code = ConversationDetailError::DetailMessage::Detail::Code;
    const auto revoked = conversationError(R"({"detail":{"error":{"message":"m","code":"token_revoked"}}})");
    EXPECT_EQ(
        std::get<ConversationDetailError::DetailMessage>(revoked.value()).detail.error.code->knownValue(),
        Code::tokenRevoked);
    // Codes match with exact case, so Token_Expired is kept as text but is not the known
    // token_expired.
    const auto other = conversationError(R"({"detail":{"code":"Token_Expired"}})");
    EXPECT_EQ(std::get<ConversationDetailError::DetailError>(other.value()).detail.code.rawValue(),
              "Token_Expired");
    EXPECT_FALSE(std::get<ConversationDetailError::DetailError>(other.value()).detail.code.isKnown());
}

TEST(ConversationDetailErrorTest, BodiesThatFitNoFormFailToDecode) {
    // An unknown code text is accepted elsewhere, but a code of the wrong JSON kind, such as 5, is
    // not, and neither is a list element without a type.
    for (const auto* json : {R"({"detail":"plain text"})", R"({"detail":{"message":"no code, no metadata"}})",
                             R"({"detail":[{"msg":"no type"}]})",
                             R"({"detail":{"error":{"message":"m","code":5}}})", R"({})", R"([])"}) {
        // The failure surfaces as the conversation error's own exception type, whereas metadata
        // decoded by itself throws DecodingError.
        EXPECT_THROW(conversationError(json), ConversationDetailError::ConversationDetailDecodingError)
            << json;
    }
}

TEST(CloudflareErrorTest, DecodesWithOptionalTypeAndDescribesItself) {
    const auto plain = vtr::APICoding::decoder().decode<vtr::CloudflareError>(R"({"cf_details":"Blocked"})");
    EXPECT_EQ(plain, (vtr::CloudflareError{"Blocked", std::nullopt}));
    EXPECT_EQ(plain.errorDescription(), "Blocked");
    EXPECT_EQ((vtr::CloudflareError{"Blocked", "dc"}.errorDescription()), "Blocked (dc)");
    EXPECT_THROW(vtr::APICoding::decoder().decode<vtr::CloudflareError>(R"({"type":"dc"})"),
                 platform::coding::DecodingError);
}

TEST(VeltraAPIErrorTest, DescriptionJoinsPresentPartsAndCodeIsALength) {
    struct Case {
        const char* json;
        const char* description;
        long code;
    };
    // The numeric code is the length of code, or of type when code is absent, or 1 when both are:
    // invalid_request_error gives 21 and token_revoked 13. An empty code counts as present and
    // gives 0, though it is left out of the parentheses. The length is not in bytes: é日 gives 2
    // although it takes five bytes in UTF-8.
    const Case cases[] = {
        {R"({"error":{"message":"Bad","type":"invalid_request_error","param":null}})",
         "Bad (invalid_request_error)", 21},
        {R"({"error":{"message":"Bad","type":"invalid_request_error","code":""}})",
         "Bad (invalid_request_error)", 0},
        {R"({"error":{"message":"Bad"}})", "Bad", 1},
        {R"({"error":{"message":"Gone","type":"t","param":"p","code":"token_revoked"}})",
         "Gone (t, p, token_revoked)", 13},
        {R"({"error":{"message":"Wide","code":"é日"}})", "Wide (é日)", 2},
    };
    for (const auto& c : cases) {
        const auto error = vtr::APICoding::decoder().decode<vtr::VeltraAPIError>(c.json);
        EXPECT_EQ(error.errorDescription(), c.description) << c.json;
        EXPECT_EQ(error.errorCode(), c.code) << c.json;
    }
}

// Metadata

vtr::ConversationDetailMetadata metadata(const std::string& json) {
    return vtr::APICoding::decoder().decode<vtr::ConversationDetailMetadata>(json);
}

TEST(ConversationDetailMetadataTest, DecodesRecordsWithLenientVocabularies) {
    using CTA = vtr::KnownConversationDetailMetadataCallToAction;
    using Name = vtr::ConversationDetailMetadataBlockedFeature::KnownName;
    EXPECT_EQ(metadata("{}"), vtr::ConversationDetailMetadata{});
    // A resets_after value may be a number of seconds or a date text: 60 is one minute after the
    // epoch, and 2024-05-01 is 1714521600. The word try_rimblot is the wire text of
    // enableTutorMode, while enable_tutor_mode itself is unknown and kept as text.
    const auto decoded = metadata(R"({
        "banner_info": {"title": "T", "name": "deep_research", "is_dismissible": true,
                        "call_to_action": ["get_vondel", "open_url", "try_rimblot", "enable_tutor_mode"]},
        "blocked_features": [{"name": "Send", "limit": 5, "resets_after": 60, "block_reason": "r"},
                             {"name": "file_upload"}],
        "model_limits": [{"model_slug": "m1", "resets_after": "2024-05-01"}],
        "limits_progress": [{"feature_name": "image_gen", "remaining": 3, "resets_after": 1},
                            {"reset_after": 7}],
        "default_model_slug": "auto", "conversation_id": "c1"})");
    const auto& banner = *decoded.bannerInfo;
    EXPECT_EQ(banner.name, "deep_research");
    EXPECT_EQ(banner.isDismissible, true);
    // Stops the test if the count is wrong, because the lines below index up to element 3.
    ASSERT_EQ(banner.callToAction->size(), 4u);
    EXPECT_EQ((*banner.callToAction)[0], vtr::LenientCallToAction::known(CTA::getVondel));
    EXPECT_EQ((*banner.callToAction)[1], vtr::LenientCallToAction::unknown("open_url"));
    EXPECT_EQ((*banner.callToAction)[2], vtr::LenientCallToAction::known(CTA::enableTutorMode));
    EXPECT_EQ((*banner.callToAction)[3], vtr::LenientCallToAction::unknown("enable_tutor_mode"));
    const auto& blocked = *decoded.blockedFeatures;
    EXPECT_EQ(blocked[0].name.rawValue(), "Send");
    // The capital letter makes this an unknown name, which is kept and does not fail the record.
    EXPECT_FALSE(blocked[0].name.isKnown());
    EXPECT_EQ(blocked[0].limit, 5);
    EXPECT_EQ(blocked[0].resetsAfter, platform::Date::fromTimeIntervalSince1970(60));
    EXPECT_EQ(blocked[0].blockReason, "r");
    EXPECT_EQ(blocked[1].name.knownValue(), Name::fileUpload);
    EXPECT_EQ((*decoded.modelLimits)[0].resetsAfter, platform::Date::fromTimeIntervalSince1970(1714521600));
    const auto& progress = *decoded.limitsProgress;
    EXPECT_EQ(progress[0].featureName->knownValue(), Name::imageGen);
    EXPECT_EQ(progress[0].remaining, 3);
    EXPECT_FALSE(progress[0].resetAfter); // "resets_after" is not this record's key
    EXPECT_EQ(progress[1].resetAfter, platform::Date::fromTimeIntervalSince1970(7));
    EXPECT_EQ(decoded.defaultModelSlug, "auto");
    EXPECT_EQ(decoded.conversationId, "c1");
}

TEST(ConversationDetailMetadataTest, EveryRawTextReadsAsItsValue) {
    using CTA = vtr::KnownConversationDetailMetadataCallToAction;
    using Name = vtr::ConversationDetailMetadataBlockedFeature::KnownName;
    // The wire text is what decoding depends on, and it cannot always be derived from the
    // enumerator: try_rimblot stands for enableTutorMode. Changing a text here means bodies that
    // use the old one decode as unknown.
    const std::pair<const char*, CTA> actions[] = {
        {"get_vondel", CTA::getVondel},
        {"get_zam", CTA::getZam},
        {"get_sendrel", CTA::getSendrel},
        {"upgrade_to_zemlo", CTA::upgradeToZemlo},
        {"new_chat", CTA::newChat},
        {"goto_wrenk", CTA::goToWrenk},
        {"notify_admin_for_credits", CTA::notifyAdminForCredits},
        {"try_rimblot", CTA::enableTutorMode},
        {"add_credits", CTA::addCredits},
        {"enable_precise_location", CTA::enablePreciseLocation},
        {"authenticate", CTA::authenticate},
    };
    for (const auto& [text, value] : actions) {
        // Wraps one text in a minimal body that reaches the call-to-action list; the other
        // metadata fields can stay absent.
        const auto decoded =
            metadata(std::string(R"({"banner_info":{"call_to_action":[")") + text + R"("]}})");
        EXPECT_EQ(decoded.bannerInfo->callToAction->at(0), vtr::LenientCallToAction::known(value)) << text;
    }
    const std::pair<const char*, Name> names[] = {
        {"send", Name::send},       {"file_upload", Name::fileUpload},     {"wexil_tag", Name::wexilTag},
        {"reason", Name::reason},   {"deep_research", Name::deepResearch}, {"image_gen", Name::imageGen},
        {"wandrel", Name::wandrel},
    };
    for (const auto& [text, value] : names) {
        const auto decoded = metadata(std::string(R"({"blocked_features":[{"name":")") + text + R"("}]})");
        EXPECT_EQ(decoded.blockedFeatures->at(0).name.knownValue(), value) << text;
    }
}

TEST(ConversationDetailMetadataTest, OneBadElementOrFieldFailsTheWholeObject) {
    // Unlike ResilientDecodableArray, these lists do not drop a bad element; the error fails the
    // whole metadata object. A missing, null or numeric name is refused, and the text "5" is not
    // converted to a number for limit. The list with get_zam and 1 fails too, since leniency
    // covers unknown words and not other JSON kinds.
    for (const auto* json : {
             R"({"blocked_features":[{"limit":1}]})",
             R"({"blocked_features":[{"name":null}]})",
             R"({"blocked_features":[{"name":3}]})",
             R"({"blocked_features":[{"name":"send","limit":"5"}]})",
             R"({"banner_info":{"call_to_action":["get_zam",1]}})",
             R"({"model_limits":[{"resets_after":"yesterday"}]})",
             R"({"default_model_slug":4})",
             R"([])",
         }) {
        EXPECT_THROW(metadata(json), platform::coding::DecodingError) << json;
    }
}

TEST(ConversationDetailMetadataTest, UnknownTextsTakePartInEquality) {
    // Both words decode as unknown, so equality has to compare the kept text and not just the fact
    // of being unknown.
    EXPECT_NE(metadata(R"({"banner_info":{"call_to_action":["a"]}})"),
              metadata(R"({"banner_info":{"call_to_action":["b"]}})"));
    EXPECT_EQ(metadata(R"({"banner_info":{"call_to_action":["a"]}})"),
              metadata(R"({"banner_info":{"call_to_action":["a"]}})"));
}

TEST(ConversationDetailMetadataTest, VocabulariesConvertOnlyExactRawTexts) {
    using platform::coding::fromRawValue;
    EXPECT_EQ(fromRawValue<vtr::KnownStreamEncodingFormat>("v1"), vtr::KnownStreamEncodingFormat::v1);
    // An unmatched text gives an empty optional, not an exception, and the match does not fold
    // case.
    EXPECT_FALSE(fromRawValue<vtr::KnownStreamEncodingFormat>("v2"));
    EXPECT_FALSE(fromRawValue<vtr::KnownStreamEncodingFormat>("V1"));
    EXPECT_EQ(fromRawValue<vtr::KnownConversationDetailMetadataCallToAction>("goto_wrenk"),
              vtr::KnownConversationDetailMetadataCallToAction::goToWrenk);
    // The value is written as its raw text in a JSON string, not as a number.
    EXPECT_EQ(vtr::APICoding::encoder().encode(vtr::KnownStreamEncodingFormat::v1), R"("v1")");
}

} // namespace
