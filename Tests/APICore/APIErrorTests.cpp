/*
 * Checks how an APIError is chosen from a response and what it then reports: whether to retry, its
 * message and numeric code, and whether a 401 means a logout or an expired token. codeError builds
 * the plain status case directly, while fromBody sends status and body through fromResponse, which
 * picks the case from the body. The case matters as much as the status: 503 is retriable as a
 * plain code but not as a conversation error.
 */
#include "APICore/APIError.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using vtr::APIError;
using vtr::APIRequestID;

const platform::URL requestURL = *platform::URL::fromString("https://api.example.test/backend-api/me");

// Leaves the body empty and the MIME type unset, so tests built on it vary only in status and
// request id.
APIError codeError(long status, std::optional<std::string> requestId = std::nullopt) {
    return APIError::codeError(status, {}, requestId ? std::optional(APIRequestID(*requestId)) : std::nullopt,
                               requestURL, std::nullopt);
}

TEST(APIErrorTest, CodeStatusesDecidePredicatesAndMessage) {
    struct Case {
        long status;
        bool canBeRetried;
        bool nonIdempotent;
        const char* description;
    };
    // Retry and message follow different rules. The 4xx rows are not retried while 302 and 0 are,
    // though all of these except 429 share one message. Of the retriable rows, just 502 and 503
    // are also retried for a non-idempotent request, so a caller must ask the predicate that
    // matches its request.
    const Case cases[] = {
        {404, false, false, "There is a problem with your request. (404, abc)"},
        {400, false, false, "There is a problem with your request. (400, abc)"},
        {408, false, false, "There is a problem with your request. (408, abc)"},
        {499, false, false, "There is a problem with your request. (499, abc)"},
        {429, false, false, "You've made too many requests. Please try again later. (429, abc)"},
        {500, true, false, "The server is having problems. Please try again later. (500, abc)"},
        {502, true, true, "The server is having problems. Please try again later. (502, abc)"},
        {503, true, true, "The server is having problems. Please try again later. (503, abc)"},
        {504, true, false, "The server is having problems. Please try again later. (504, abc)"},
        {302, true, false, "There is a problem with your request. (302, abc)"},
        {0, true, false, "There is a problem with your request. (0, abc)"},
    };
    for (const auto& c : cases) {
        const APIError error = codeError(c.status, "abc");
        EXPECT_EQ(error.canBeRetried(), c.canBeRetried) << c.status;
        EXPECT_EQ(error.canBeRetriedForNonIdempotentRequest(), c.nonIdempotent) << c.status;
        EXPECT_EQ(error.description(), c.description);
        EXPECT_EQ(error.code(), c.status);
    }
    // Without a request id the slot after the comma stays empty, but the comma and space remain.
    EXPECT_EQ(codeError(503).description(), "The server is having problems. Please try again later. (503, )");
    EXPECT_EQ(codeError(429).description(), "You've made too many requests. Please try again later. (429, )");
}

TEST(APIErrorTest, OtherCasesAreNeverRetriedAndDescribeThemselves) {
    // This error has no message of its own, so its description falls back to the text for the
    // status plus the request id. The next one has a message, which replaces that text entirely,
    // status and id included.
    const vtr::ConversationDetailError noMessage(
        vtr::ConversationDetailError::Standard{{std::nullopt, vtr::ConversationDetailMetadata{}}});
    const vtr::ConversationDetailError withMessage(
        vtr::ConversationDetailError::DetailMessage{{{"Token revoked", std::nullopt}}});
    struct Case {
        APIError error;
        const char* description;
        long code;
        const char* type;
    };
    // The 502 and 503 rows would be retriable as plain codes, so they show that the case decides
    // before the status. Cases without a status report fixed codes, 119 and 418. The edge error's
    // type, dc, is absent from the message here, although CloudflareError's own description
    // includes it.
    const Case cases[] = {
        {APIError(APIError::Failwhale{"ignored"}), "The server is overloaded. Please try again later.", 119,
         "failwhale"},
        {APIError(APIError::Cloudflare{403, {"Blocked", "dc"}, APIRequestID("r1"), std::nullopt}),
         "Blocked (403, r1)", 403, "cloudflare"},
        {APIError(APIError::Cloudflare{520, {"Down", std::nullopt}, std::nullopt, requestURL}),
         "Down (520, )", 520, "cloudflare"},
        {APIError(APIError::ConversationDetail{503, withMessage, {}, APIRequestID("r2"), requestURL}),
         "Token revoked", 503, "conversationDetail"},
        {APIError(APIError::ConversationDetail{502, noMessage, {}, APIRequestID("r3"), requestURL}),
         "The server is having problems. Please try again later. (502, r3)", 502, "conversationDetail"},
        {APIError(APIError::NotHTTPResponse{}), "The response is invalid. Please try again.", 418,
         "notHTTPResponse"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.error.canBeRetried()) << c.type;
        EXPECT_FALSE(c.error.canBeRetriedForNonIdempotentRequest()) << c.type;
        EXPECT_EQ(c.error.description(), c.description);
        EXPECT_EQ(c.error.code(), c.code) << c.type;
        EXPECT_EQ(c.error.domain(), "APIError");
        // The whole map is compared, so an extra key in the user info would fail here.
        EXPECT_EQ(c.error.errorUserInfo(), (std::map<std::string, std::string>{{"type", c.type}}));
    }
    EXPECT_EQ(codeError(500).errorUserInfo().at("type"), "code");
}

TEST(APIErrorTest, CodeErrorDecodesTheBodyLeniently) {
    const APIError error =
        APIError::codeError(500, platform::coding::Data{0xFF, 0x41}, std::nullopt, requestURL, "text/plain");
    const auto& code = std::get<APIError::Code>(error.value());
    // 0xFF cannot occur in UTF-8, so it becomes U+FFFD, the bytes EF BF BD, and the A after it
    // survives. The literal is split because A is a hex digit and would otherwise be read as part
    // of the last escape.
    EXPECT_EQ(code.response, "\xEF\xBF\xBD"
                             "A");
    EXPECT_EQ(code.mimeType, "text/plain");
    EXPECT_EQ(std::get<APIError::Code>(codeError(500).value()).response, "");
}

TEST(APIErrorTest, EqualityComparesCaseAndEveryField) {
    EXPECT_EQ(codeError(500, "a"), codeError(500, "a"));
    EXPECT_NE(codeError(500, "a"), codeError(500, "b"));
    EXPECT_NE(codeError(500, "a"), codeError(500));
    // The failwhale text counts for equality even though the description ignores it.
    EXPECT_NE(APIError(APIError::Failwhale{}), APIError(APIError::Failwhale{"x"}));
    EXPECT_NE(APIError(APIError::Failwhale{}), APIError(APIError::NotHTTPResponse{}));
}

TEST(APIErrorTest, ResponseBodiesChooseTheCaseAndTheLogoutReason) {
    using Reason = APIError::LogoutRequiredErrorType;
    struct Case {
        long status;
        const char* body;
        const char* caseName;
        std::optional<Reason> reason;
        bool tokenExpired;
    };
    // A logout reason needs status 401: the same token_revoked code at 403 gives none. In the
    // first row code says revoked but type says invalidated, and invalidated wins. An empty or
    // unreadable body still yields the plain code case. In a conversation body, token_expired sets
    // isTokenExpired and leaves the reason empty, which keeps expiry apart from a forced logout.
    const Case cases[] = {
        // The general body: code and type together, invalidated before revoked before SSO.
        {401, R"({"error":{"message":"m","code":"token_revoked","type":"token_invalidated"}})", "code",
         Reason::tokenInvalidated, false},
        {401, R"({"error":{"message":"m","type":"token_revoked"}})", "code", Reason::tokenRevoked, false},
        {401, R"({"error":{"message":"m","code":"require_sso_login"}})", "code", Reason::ssoLoginRequired,
         false},
        {401, "", "code", std::nullopt, false},
        {401, "not json", "code", std::nullopt, false},
        {403, R"({"error":{"message":"m","code":"token_revoked"}})", "code", std::nullopt, false},
        // Conversation bodies.
        {401, R"({"detail":{"error":{"message":"m","code":"token_invalidated"}}})", "conversationDetail",
         Reason::tokenInvalidated, false},
        {401, R"({"detail":{"error":{"message":"m","code":"token_revoked"}}})", "conversationDetail",
         Reason::tokenRevoked, false},
        {401, R"({"detail":{"error":{"message":"m"}}})", "conversationDetail", std::nullopt, false},
        {401, R"({"detail":{"code":"token_expired"}})", "conversationDetail", std::nullopt, true},
        {401, R"({"detail":{"code":"require_sso_login"}})", "conversationDetail", Reason::ssoLoginRequired,
         false},
        {403, R"({"detail":{"code":"token_expired"}})", "conversationDetail", std::nullopt, false},
        {403, R"({"detail":{"error":{"message":"m","code":"token_revoked"}}})", "conversationDetail",
         std::nullopt, false},
        // The edge network's body comes first.
        {401, R"({"cf_details":"blocked"})", "cloudflare", std::nullopt, false},
    };
    // The MIME type stays application/json even for the empty and non-JSON bodies, so differences
    // between rows come from status and body alone.
    const auto fromBody = [](long status, const std::string& body) {
        return APIError::fromResponse(
            status, platform::coding::Data(std::vector<std::uint8_t>(body.begin(), body.end())),
            APIRequestID("r"), requestURL, "application/json");
    };
    for (const auto& c : cases) {
        const auto error = fromBody(c.status, c.body);
        EXPECT_EQ(error.caseName(), c.caseName) << c.body;
        EXPECT_EQ(error.logoutRequiredErrorType(), c.reason) << c.body;
        EXPECT_EQ(error.isTokenExpired(), c.tokenExpired) << c.body;
    }
    // The request id reaches a conversation error's message, and an edge error keeps the id and the URL.
    EXPECT_EQ(fromBody(500, R"({"detail":{"code":"token_expired"}})").description(),
              "The server is having problems. Please try again later. (500, r)");
    EXPECT_EQ(fromBody(401, R"({"cf_details":"blocked"})"),
              APIError(APIError::Cloudflare{401, {"blocked", std::nullopt}, APIRequestID("r"), requestURL}));
    EXPECT_EQ(platform::coding::rawValue(Reason::ssoLoginRequired), "ssoLoginRequired");
    EXPECT_EQ(platform::coding::fromRawValue<Reason>("tokenRevoked"), Reason::tokenRevoked);
}

} // namespace
