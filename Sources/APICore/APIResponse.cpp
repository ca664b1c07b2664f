/*
 * Reduces a response to the kind of endpoint that answered, its status and what its error body
 * says. `make` finds the endpoint by comparing paths, then asks `error` to recognise the body and
 * keeps the raw bytes when it cannot. Nothing is stored between calls.
 */
#include "APICore/APIResponse.h"

#include "APICore/APICoding.h"

#include "Platform/Coding/CodingErrors.h"

#include <string_view>

namespace vtr {

APIResponse APIResponse::make(const Endpoints& endpoints, const platform::URL& requestURL, long statusCode,
                              const std::optional<platform::coding::Data>& body) {
    using PublicAPI = RequestType::PublicAPI;
    // Host and query play no part in the match, but a path within the base URL does.
    const std::string path = requestURL.path();
    const std::pair<platform::URL, PublicAPI> services[] = {
        {endpoints.backendAPIBaseURL.appendingPath("sentinel/heartbeat"), PublicAPI::failWhale},
        {endpoints.publicAPIBaseURL.appendingPath("mobile/server_status/v1"), PublicAPI::failWhale},
        {endpoints.publicAPIBaseURL.appendingPath("mobile/app_support_status/v1"), PublicAPI::sunset},
    };
    // This default stands when no service path matches, and it alone carries the request URL.
    RequestType requestType{RequestType::API{requestURL}};
    for (const auto& [url, kind] : services) {
        if (url.path() == path) {
            requestType = RequestType{kind};
            break;
        }
    }
    std::optional<ErrorType> errorType;
    // Any status but 200 counts, so a 201 with a body is recorded as `other`.
    if (body && statusCode != 200)
        errorType = error(statusCode, *body).value_or(ErrorType::other(*body));
    return APIResponse{std::move(requestType), statusCode, std::move(errorType)};
}

std::optional<APIResponse::ErrorType> APIResponse::error(long statusCode,
                                                         const platform::coding::Data& errorData) {
    if (statusCode != 403)
        return std::nullopt;
    try {
        const std::string_view json(reinterpret_cast<const char*>(errorData.bytes.data()),
                                    errorData.bytes.size());
        return ErrorType::cloudFlareGeoIp(APICoding::decoder().decode<CloudFlareGeoIpError>(json).error);
    } catch (const platform::coding::DecodingError&) {
        // Not a geo-IP body, which is an ordinary outcome for a 403; `make` then records the bytes
        // as `other`.
        return std::nullopt;
    } catch (...) {
        // Unexpected failures are logged and swallowed, so a body that cannot be read still yields
        // a response with its status.
        apiLog().error("Error decoding CloudFlareGeoIpError",
                       {.error = LoggedError(std::current_exception())});
        return std::nullopt;
    }
}

} // namespace vtr
