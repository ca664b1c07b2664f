#pragma once

#include "APICore/APICoding.h"
#include "APICore/ErrorBodies.h"

#include "Platform/Coding/RawValueEnum.h"
#include "Platform/Coding/Value.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/URL.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vtr {

/// Marks conversation continuation tokens.
enum class ConversationContinuationTokenTag {};

/// The error of a failed backend exchange. Its description is the user-facing message; its two
/// predicates tell the transport's retry loop whether the exchange may run again.
class APIError final : public platform::Error {
public:
    /// An HTTP error status with its body.
    struct Code {
        long code = 0;
        platform::coding::Data data;
        /// The body as UTF-8, invalid sequences replaced by U+FFFD.
        std::string response;
        std::optional<APIRequestID> requestID;
        platform::URL url;
        std::optional<std::string> mimeType;
        friend bool operator==(const Code&, const Code&) = default;
    };
    /// The backend's overload answer; the message is never shown.
    struct Failwhale {
        std::optional<std::string> message;
        friend bool operator==(const Failwhale&, const Failwhale&) = default;
    };
    struct Cloudflare {
        long statusCode = 0;
        CloudflareError error;
        std::optional<APIRequestID> requestId;
        std::optional<platform::URL> url;
        friend bool operator==(const Cloudflare&, const Cloudflare&) = default;
    };
    struct ConversationDetail {
        long statusCode = 0;
        ConversationDetailError error;
        platform::coding::Data data;
        std::optional<APIRequestID> requestId;
        platform::URL url;
        friend bool operator==(const ConversationDetail&, const ConversationDetail&) = default;
    };
    /// The reply was not an HTTP response.
    struct NotHTTPResponse {
        friend bool operator==(const NotHTTPResponse&, const NotHTTPResponse&) = default;
    };

    using Case = std::variant<Code, Failwhale, Cloudflare, ConversationDetail, NotHTTPResponse>;

    APIError(Case value) : value_(std::move(value)) {}

    /// The `code` case with `response` decoded from `data`.
    static APIError codeError(long status, platform::coding::Data data, std::optional<APIRequestID> requestId,
                              platform::URL url, std::optional<std::string> mimeType);

    /// The error of a failed HTTP response: `cloudflare` when the body is the edge network's error,
    /// else `conversationDetail` when it is a conversation error, else `code`.
    static APIError fromResponse(long statusCode, platform::coding::Data data,
                                 std::optional<APIRequestID> requestId, platform::URL url,
                                 std::optional<std::string> mimeType);

    const Case& value() const { return value_; }
    /// "code", "failwhale", "cloudflare", "conversationDetail" or "notHTTPResponse".
    std::string_view caseName() const;

    /// Why a failed exchange logs the user out.
    enum class LogoutRequiredErrorType { tokenInvalidated, tokenRevoked, ssoLoginRequired };

    /// For a 401 only: a `code` whose body is the backend's general error body with "token_invalidated",
    /// "token_revoked" or "require_sso_login" among its code and type (tested in that order), or a
    /// `conversationDetail` whose detail-message code is invalidated or revoked, or whose detail-error
    /// code requires an SSO login. None otherwise, and for a body that does not decode.
    std::optional<LogoutRequiredErrorType> logoutRequiredErrorType() const;
    /// A 401 `conversationDetail` whose detail-error code says the access token expired.
    bool isTokenExpired() const;

    /// Only a `code` whose status lies outside 400-499.
    bool canBeRetried() const;
    /// Only a `code` with status 502 or 503.
    bool canBeRetriedForNonIdempotentRequest() const;

    std::optional<std::string> errorDescription() const;
    static constexpr std::string_view errorDomain = "APIError";
    /// The status; 119 for `failwhale`, 418 for `notHTTPResponse`.
    long errorCode() const;
    /// {"type": case name}.
    std::map<std::string, std::string> errorUserInfo() const;

    std::string description() const override { return *errorDescription(); }
    std::string domain() const override { return std::string(errorDomain); }
    long code() const override { return errorCode(); }

    friend bool operator==(const APIError& a, const APIError& b) { return a.value_ == b.value_; }

private:
    Case value_;
};

constexpr auto codingRawValues(APIError::LogoutRequiredErrorType) {
    using E = APIError::LogoutRequiredErrorType;
    return platform::coding::rawValues(std::pair{E::tokenInvalidated, "tokenInvalidated"},
                                       std::pair{E::tokenRevoked, "tokenRevoked"},
                                       std::pair{E::ssoLoginRequired, "ssoLoginRequired"});
}

/// The localized status message of `status`: server problems from 500, too many requests for 429,
/// a problem with the request otherwise; the request id's text (or nothing) in parentheses.
std::string apiStatusMessage(long status, const std::optional<APIRequestID>& requestId);

} // namespace vtr
