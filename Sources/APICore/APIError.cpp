#include "APICore/APIError.h"

#include "Localization/CustomLocalizedStringKey.h"
#include "Localization/Localized.h"

#include "Platform/Foundation/UTF8.h"

namespace vtr {

namespace {
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;
} // namespace

std::string apiStatusMessage(long status, const std::optional<APIRequestID>& requestId) {
    const std::string id = requestId ? requestId->rawValue : std::string();
    if (status >= 500) {
        return localized(CustomLocalizedStringKey::interpolated(
            "The server is having problems. Please try again later. (", status, ", ", id, ")"));
    }
    if (status == 429)
        return localized(CustomLocalizedStringKey::interpolated(
            "You've made too many requests. Please try again later. (429, ", id, ")"));
    return localized(CustomLocalizedStringKey::interpolated("There is a problem with your request. (", status,
                                                            ", ", id, ")"));
}

APIError APIError::codeError(long status, platform::coding::Data data, std::optional<APIRequestID> requestId,
                             platform::URL url, std::optional<std::string> mimeType) {
    std::string response = platform::replacingInvalidUTF8(
        std::string_view(reinterpret_cast<const char*>(data.bytes.data()), data.bytes.size()));
    return APIError(Code{status, std::move(data), std::move(response), std::move(requestId), std::move(url),
                         std::move(mimeType)});
}

std::string_view APIError::caseName() const {
    static constexpr std::string_view names[] = {"code", "failwhale", "cloudflare", "conversationDetail",
                                                 "notHTTPResponse"};
    return names[value_.index()];
}

bool APIError::canBeRetried() const {
    const auto* code = std::get_if<Code>(&value_);
    return code && !(code->code >= 400 && code->code <= 499);
}

bool APIError::canBeRetriedForNonIdempotentRequest() const {
    const auto* code = std::get_if<Code>(&value_);
    return code && (code->code == 502 || code->code == 503);
}

std::optional<std::string> APIError::errorDescription() const {
    return std::visit(Overloaded{
                          [](const Code& c) { return apiStatusMessage(c.code, c.requestID); },
                          [](const Failwhale&) { return Localized::Error::serverOverloaded(); },
                          [](const Cloudflare& c) {
                              return c.error.cfDetails + " (" + std::to_string(c.statusCode) + ", " +
                                     (c.requestId ? c.requestId->rawValue : std::string()) + ")";
                          },
                          [](const ConversationDetail& c) {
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
