/*
 * Sorts a failed response into one of the variant's cases, then answers questions about it from
 * the stored case alone. `fromResponse` tries the two structured error bodies first and falls back
 * to `codeError`, which keeps the raw bytes. The retry, token and logout checks depend on which
 * case was chosen as well as on the status, so a change in that sorting also changes what is
 * retried and who is logged out.
 */
#include "APICore/APIError.h"

#include "Localization/CustomLocalizedStringKey.h"
#include "Localization/Localized.h"

#include "Platform/Coding/CodingErrors.h"
#include "Platform/Foundation/UTF8.h"

#include <algorithm>
#include <vector>

namespace vtr {

namespace {
// Merges several lambdas into one callable, so `std::visit` picks the branch by the type of the
// stored case. The visits below use no catch-all branch, so a new case in the variant fails to
// compile until each of them handles it.
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;
} // namespace

std::string apiStatusMessage(long status, const std::optional<APIRequestID>& requestId) {
    // A missing id leaves its place empty: status 503 gives "(503, abc)" with the id abc and
    // "(503, )" without one.
    const std::string id = requestId ? requestId->rawValue : std::string();
    if (status >= 500) {
        return localized(CustomLocalizedStringKey::interpolated(
            "The server is having problems. Please try again later. (", status, ", ", id, ")"));
    }
    // The 429 is part of the key's text, so only the id is interpolated here.
    if (status == 429)
        return localized(CustomLocalizedStringKey::interpolated(
            "You've made too many requests. Please try again later. (429, ", id, ")"));
    // Takes everything else below 500, so a 404 and an unexpected 302 read the same apart from the
    // number.
    return localized(CustomLocalizedStringKey::interpolated("There is a problem with your request. (", status,
                                                            ", ", id, ")"));
}

APIError APIError::codeError(long status, platform::coding::Data data, std::optional<APIRequestID> requestId,
                             platform::URL url, std::optional<std::string> mimeType) {
    // The text must be made before the return statement moves `data` away, because the view points
    // into its bytes.
    std::string response = platform::replacingInvalidUTF8(
        std::string_view(reinterpret_cast<const char*>(data.bytes.data()), data.bytes.size()));
    return APIError(Code{status, std::move(data), std::move(response), std::move(requestId), std::move(url),
                         std::move(mimeType)});
}

APIError APIError::fromResponse(long statusCode, platform::coding::Data data,
                                std::optional<APIRequestID> requestId, platform::URL url,
                                std::optional<std::string> mimeType) {
    // Both attempts below read this view, so `data` has to stay in place until a decode has
    // succeeded.
    const std::string_view json(reinterpret_cast<const char*>(data.bytes.data()), data.bytes.size());
    try {
        // Arguments are moved only after the decode returns. When it throws, the id and URL are
        // still intact for the next attempt.
        auto error = APICoding::decoder().decode<CloudflareError>(json);
        return APIError(Cloudflare{statusCode, std::move(error), std::move(requestId), std::move(url)});
    } catch (const platform::coding::DecodingError&) {
    }
    // Either exception caught here means only that the body has another shape, so control falls
    // through to the plain status error. Other exceptions leave the function.
    try {
        auto error = APICoding::decoder().decode<ConversationDetailError>(json);
        return APIError(ConversationDetail{statusCode, std::move(error), std::move(data),
                                           std::move(requestId), std::move(url)});
    } catch (const platform::coding::DecodingError&) {
    } catch (const ConversationDetailError::ConversationDetailDecodingError&) {
    }
    return codeError(statusCode, std::move(data), std::move(requestId), std::move(url), std::move(mimeType));
}

std::string_view APIError::caseName() const {
    // Indexed by the variant's position, so the order must match the alternatives of `Case`; index
    // 2 is "cloudflare".
    static constexpr std::string_view names[] = {"code", "failwhale", "cloudflare", "conversationDetail",
                                                 "notHTTPResponse"};
    return names[value_.index()];
}

std::optional<APIError::LogoutRequiredErrorType> APIError::logoutRequiredErrorType() const {
    using Reason = LogoutRequiredErrorType;
    if (const auto* code = std::get_if<Code>(&value_); code && code->code == 401) {
        // Gathers whichever of the two fields are present. The order of the tests below decides,
        // not the field: a code of "token_revoked" with a type of "token_invalidated" gives
        // `tokenInvalidated`.
        std::vector<std::string> codes;
        try {
            const std::string_view json(reinterpret_cast<const char*>(code->data.bytes.data()),
                                        code->data.bytes.size());
            const auto body = APICoding::decoder().decode<VeltraAPIError>(json);
            for (const auto& text : {body.error.code, body.error.type})
                if (text)
                    codes.push_back(*text);
        } catch (const platform::coding::DecodingError&) {
            return std::nullopt;
        }
        const auto contains = [&codes](std::string_view text) {
            return std::find(codes.begin(), codes.end(), text) != codes.end();
        };
        if (contains(VeltraAPIError::tokenInvalidated))
            return Reason::tokenInvalidated;
        if (contains(VeltraAPIError::tokenRevoked))
            return Reason::tokenRevoked;
        if (contains(VeltraAPIError::requireSSOLogin))
            return Reason::ssoLoginRequired;
        return std::nullopt;
    }
    // A `code` error with a status other than 401 also gets here, and leaves through the null
    // check.
    const auto* detail = std::get_if<ConversationDetail>(&value_);
    if (!detail || detail->statusCode != 401)
        return std::nullopt;
    if (const auto* message = std::get_if<ConversationDetailError::DetailMessage>(&detail->error.value())) {
        const auto& code = message->detail.error.code;
        // The code is optional and is tested before it is read; one that equals neither constant
        // gives no reason.
        if (code && code->knownValue() == ConversationDetailMessageCode::tokenInvalidated)
            return Reason::tokenInvalidated;
        if (code && code->knownValue() == ConversationDetailMessageCode::tokenRevoked)
            return Reason::tokenRevoked;
    }
    if (const auto* error = std::get_if<ConversationDetailError::DetailError>(&detail->error.value());
        error && error->detail.code.knownValue() == ConversationDetailErrorCode::requireSSOLogin)
        return Reason::ssoLoginRequired;
    return std::nullopt;
}

// Expiry is kept apart from the logout reasons: a detail error with this code gets none from
// `logoutRequiredErrorType`.
bool APIError::isTokenExpired() const {
    const auto* detail = std::get_if<ConversationDetail>(&value_);
    if (!detail || detail->statusCode != 401)
        return false;
    const auto* error = std::get_if<ConversationDetailError::DetailError>(&detail->error.value());
    return error && error->detail.code.knownValue() == ConversationDetailErrorCode::tokenExpired;
}

bool APIError::canBeRetried() const {
    const auto* code = std::get_if<Code>(&value_);
    // Both ends of the range are excluded, so 429 is not retried while 500 and 302 are. A 503
    // stored as `cloudflare` or `conversationDetail` is not retried either, because the case is
    // checked first.
    return code && !(code->code >= 400 && code->code <= 499);
}

bool APIError::canBeRetriedForNonIdempotentRequest() const {
    const auto* code = std::get_if<Code>(&value_);
    // Narrower than `canBeRetried`: 500 and 504 pass that check but not this one.
    return code && (code->code == 502 || code->code == 503);
}

// Every branch returns a string, and `description()` relies on that when it dereferences the
// result without a check.
std::optional<std::string> APIError::errorDescription() const {
    return std::visit(Overloaded{
                          [](const Code& c) { return apiStatusMessage(c.code, c.requestID); },
                          [](const Failwhale&) { return Localized::Error::serverOverloaded(); },
                          [](const Cloudflare& c) {
                              return c.error.cfDetails + " (" + std::to_string(c.statusCode) + ", " +
                                     (c.requestId ? c.requestId->rawValue : std::string()) + ")";
                          },
                          [](const ConversationDetail& c) {
                              // The body's own text is shown without status or id; the general
                              // status message is used only when it has none.
                              if (auto text = c.error.errorDescription())
                                  return *text;
                              return apiStatusMessage(c.statusCode, c.requestId);
                          },
                          [](const NotHTTPResponse&) {
                              return localized(
                                  CustomLocalizedStringKey("The response is invalid. Please try again."));
                          },
                      },
                      value_);
}

long APIError::errorCode() const {
    return std::visit(Overloaded{
                          [](const Code& c) { return c.code; },
                          [](const Failwhale&) { return 119L; },
                          [](const Cloudflare& c) { return c.statusCode; },
                          [](const ConversationDetail& c) { return c.statusCode; },
                          [](const NotHTTPResponse&) { return 418L; },
                      },
                      value_);
}

std::map<std::string, std::string> APIError::errorUserInfo() const {
    return {{"type", std::string(caseName())}};
}

} // namespace vtr
