/*
 * Builds the identifying headers of backend requests and decides whether a request may carry
 * credentials. The functions keep no state: device, version and clock values come in as arguments,
 * and the decision relies on a caller-supplied predicate for what counts as internal.
 */
#include "APIClient/RequestHeaders.h"

#include "APICore/APICoding.h"

#include <fmt/format.h>

namespace vtr {

namespace {
// Absent and empty text are treated alike, so the fallback covers both.
std::string nonEmpty(const std::optional<std::string>& text, const char* fallback) {
    return text && !text->empty() ? *text : std::string(fallback);
}
} // namespace

std::string Constants::userAgent(const UserAgentParts& parts) {
    const std::string version = nonEmpty(parts.version, "0.0.0");
    std::string os = fmt::format("{}.{}", parts.osMajor, parts.osMinor);
    // A patch of 0 is left out: 6, 1, 0 gives "6.1".
    if (parts.osPatch >= 1)
        os += fmt::format(".{}", parts.osPatch);
    return fmt::format("{}/{} (Linux {}; {}; build {}) Vesk/{}", parts.name, version, os, parts.machine,
                       nonEmpty(parts.buildNumber, "0"), version);
}

// The value is rounded, not cut: 1.5 gives "1.500" and 0.9996 gives "1.000".
std::string Constants::requestClientStart(double secondsSince1970) {
    // fmt formats without the locale unless asked ("L"), so the separator is always ".".
    return fmt::format("{:.3f}", secondsSince1970);
}

std::map<std::string, std::string> Constants::commonHeaders(const std::string& userAgent,
                                                            const std::string& deviceId,
                                                            const std::optional<std::string>& packageName,
                                                            double nowSecondsSince1970) {
    std::map<std::string, std::string> headers{
        {"User-Agent", userAgent},
        {"VTR-Client-Type", "ios"},
        {"VTR-Device-Id", deviceId},
    };
    // Only absence omits the header; an empty name is still sent as an empty value.
    if (packageName)
        headers["VTR-Package-Name"] = *packageName;
    headers["X-Request-Client-Start"] = requestClientStart(nowSecondsSince1970);
    return headers;
}

bool Constants::shouldAuthenticate(const std::optional<platform::URL>& url,
                                   bool onlyIncludeAuthInInternalRequests,
                                   const std::function<bool(const platform::URL&)>& isInternal) {
    // The order matters: the URL is dereferenced only after the presence check, and isInternal is
    // called only for https URLs with the flag set, so it may be an empty function when the flag
    // is false.
    if (url && url->scheme() == "https" && (!onlyIncludeAuthInInternalRequests || isInternal(*url)))
        return true;
    std::string shown = "(unknown)";
    if (url) {
        shown = url->absoluteString();
        // Cuts at the first "?" or "#", keeping query and fragment out of the log. With neither,
        // find_first_of returns npos and the whole text stays.
        shown = shown.substr(0, shown.find_first_of("?#"));
    }
    apiLog().warn(
        "Attempted to sign a request to a non-internal URL: " + shown, {},
        LogCallSite(SourceLocation{
            __FILE__, __LINE__,
            "veltraCommonAuthenticatedHeaders(for:auth:oneTimeToken:onlyIncludeAuthInInternalRequests:)"}));
    return false;
}

} // namespace vtr
