/*
 * Builds the base URLs of the service and compares URLs against them. An environment variable is
 * checked and cut down to scheme, host and port in one helper, and the host getters feed the
 * path-appending functions on top of it. The comparisons parse both URLs again and match their
 * parts as text. Nothing is cached, so a changed variable shows in the next call.
 */
#include "APIClient/Client/Endpoints.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>

namespace vtr {

namespace {

// Checks the scheme as written, so "HTTPS" in capitals is refused like "http" and gives the
// fallback. Unset and empty variables end there too, which means callers always get a URL and need
// no error path.
platform::URL hostSetting(const char* variable, const char* role) {
    const char* text = std::getenv(variable);
    if (text != nullptr && *text != '\0') {
        if (const auto parsed = boost::urls::parse_absolute_uri(text);
            parsed && parsed->scheme() == "https" && !parsed->encoded_host().empty()) {
            // The origin is rebuilt from the accepted parts instead of trimming the parsed URL, so
            // user info, path, query and fragment can't slip through. A port of 8443 is kept, a
            // path of /v1 is not.
            boost::urls::url origin;
            origin.set_scheme("https");
            origin.set_encoded_host(parsed->encoded_host());
            if (parsed->has_port())
                origin.set_port(parsed->port());
            if (auto url = platform::URL::fromString(origin.buffer()))
                return *url;
        }
    }
    return *platform::URL::fromString(std::string("https://") + role + ".invalid");
}

struct OriginParts {
    std::optional<std::string> scheme;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    bool operator==(const OriginParts&) const = default;
};

// Empty when the URL doesn't parse. A parsed URL without scheme or authority still gives parts,
// with those members empty.
std::optional<OriginParts> originParts(const platform::URL& url) {
    const auto parsed = boost::urls::parse_uri_reference(url.absoluteString());
    if (!parsed)
        return std::nullopt;
    OriginParts parts;
    if (parsed->has_scheme())
        parts.scheme = std::string(parsed->scheme());
    if (parsed->has_authority())
        parts.host = std::string(parsed->encoded_host());
    if (parsed->has_port()) {
        parts.port = parsed->port_number();
    } else if (parts.scheme) {
        // Only this copy is lowercased, for the port lookup; parts.scheme keeps its spelling. An
        // https URL without a port gets 443 and so equals one that spells out 443.
        std::string lower = *parts.scheme;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower == "http")
            parts.port = 80;
        else if (lower == "https")
            parts.port = 443;
    }
    return parts;
}

std::optional<std::string> encodedHost(const platform::URL& url) {
    const auto parsed = boost::urls::parse_uri_reference(url.absoluteString());
    if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty())
        return std::nullopt;
    return std::string(parsed->encoded_host());
}

} // namespace

platform::URL APIHosts::apiHostURL() {
    return hostSetting("FERNE_API_HOST_URL", "api");
}
platform::URL APIHosts::chatWebOrigin() {
    return hostSetting("FERNE_CHAT_WEB_ORIGIN_URL", "chat");
}
platform::URL APIHosts::dashboardHostURL() {
    return hostSetting("FERNE_DASHBOARD_HOST_URL", "dashboard");
}

platform::URL backendAPIURL(const BackendEnvironment&) {
    return APIHosts::apiHostURL().appendingPathComponent("backend-api");
}

platform::URL publicAPIURL(const BackendEnvironment&) {
    return APIHosts::apiHostURL().appendingPathComponent("public-api");
}

platform::URL onboardAPIURL(const BackendEnvironment&) {
    return APIHosts::dashboardHostURL().appendingPathComponent("dashboard");
}

APIResponse::Endpoints apiResponseEndpoints() {
    return {backendAPIURL(), publicAPIURL()};
}

// The check on host keeps two absent hosts from comparing equal. Scheme and port play no part
// here.
bool isInternal(const platform::URL& url) {
    const auto host = encodedHost(url);
    return host &&
           (host == encodedHost(APIHosts::chatWebOrigin()) || host == encodedHost(APIHosts::apiHostURL()));
}

bool isSameOrigin(const platform::URL& url, const platform::URL& base) {
    const auto a = originParts(url);
    // Without the first test, two URLs that both fail to parse would compare equal as empty
    // optionals.
    return a && a == originParts(base);
}

} // namespace vtr
