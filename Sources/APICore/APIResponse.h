#pragma once

#include "Platform/Coding/Codable.h"
#include "Platform/Coding/Value.h"
#include "Platform/Foundation/URL.h"

#include <optional>
#include <string>
#include <variant>

namespace vtr {

/// The one code of a geo-IP refusal.
enum class CloudFlareErrorType { unsupportedCountry };

constexpr auto codingRawValues(CloudFlareErrorType) {
    return platform::coding::rawValues(
        std::pair{CloudFlareErrorType::unsupportedCountry, "unsupported_country_region_territory"});
}

struct CloudFlareGeoIpErrorDetail {
    std::optional<std::string> message;
    CloudFlareErrorType code = CloudFlareErrorType::unsupportedCountry;

    static auto codingFields() {
        using platform::coding::field;
        return platform::coding::fields(field("message", &CloudFlareGeoIpErrorDetail::message),
                                        field("code", &CloudFlareGeoIpErrorDetail::code));
    }
    friend bool operator==(const CloudFlareGeoIpErrorDetail&, const CloudFlareGeoIpErrorDetail&) = default;
};

/// The 403 body of a request refused for the user's country, region or territory.
struct CloudFlareGeoIpError {
    CloudFlareGeoIpErrorDetail error;

    static auto codingFields() {
        return platform::coding::fields(platform::coding::field("error", &CloudFlareGeoIpError::error));
    }
};

/// What the backend client publishes about the last response it received.
struct APIResponse {
    /// Which kind of endpoint answered.
    struct RequestType {
        enum class PublicAPI { failWhale, sunset };
        struct API {
            platform::URL url;
        };
        std::variant<PublicAPI, API> value;
    };

    /// What a response body says.
    struct ErrorType {
        struct Other {
            platform::coding::Data data;
            friend bool operator==(const Other&, const Other&) = default;
        };
        std::variant<CloudFlareGeoIpErrorDetail, Other> value;

        static ErrorType cloudFlareGeoIp(CloudFlareGeoIpErrorDetail detail) { return {std::move(detail)}; }
        static ErrorType other(platform::coding::Data data) { return {Other{std::move(data)}}; }
        friend bool operator==(const ErrorType&, const ErrorType&) = default;
    };

    /// The base URLs whose service paths are recognised; deployment settings.
    struct Endpoints {
        platform::URL backendAPIBaseURL;
        platform::URL publicAPIBaseURL;
    };

    RequestType requestType;
    long statusCode = 0;
    std::optional<ErrorType> errorType;

    /// Classifies a response: the request URL's path against the heartbeat, server-status and
    /// app-support-status paths (path only, first match); no error type without a body or for
    /// status 200, else the geo-IP body of a 403, else the body itself.
    static APIResponse make(const Endpoints& endpoints, const platform::URL& requestURL, long statusCode,
                            const std::optional<platform::coding::Data>& body);

    /// For status 403, `cloudFlareGeoIp` with the detail of a geo-IP body; none for any other status
    /// or body. A decoding error is dropped silently; any other error is logged as "Error decoding
    /// CloudFlareGeoIpError".
    static std::optional<ErrorType> error(long statusCode, const platform::coding::Data& errorData);
};

} // namespace vtr
