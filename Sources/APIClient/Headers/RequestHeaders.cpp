/*
 * Builds the headers of a backend request: the User-Agent text, the map of common headers and, on
 * top of that, the bearer token. The User-Agent goes from bundle texts and kernel release through
 * a parts struct into one string, kept for the life of the process. Signing first decides from the
 * URL whether a token may be sent, then obtains one, and adds it only if the decision allowed it.
 * A refusal is logged and the headers come back unsigned, whereas a failure to get a token is
 * logged and rethrown.
 */
#include "APIClient/Headers/RequestHeaders.h"

#include "APIClient/Headers/URLPathTemplating.h"
#include "APICore/APICoding.h"
#include "BuildInfo/BuildInfo.h"
#include "FoundationToolbelt/URLSessionHelpers.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <sys/utsname.h>

namespace vtr {

namespace {
// An empty text counts as absent, so an empty version cannot leave "name/" with nothing after the
// slash.
std::string nonEmpty(const std::optional<std::string>& text, const char* fallback) {
    return text && !text->empty() ? *text : std::string(fallback);
}
} // namespace

std::string Constants::userAgent(const UserAgentParts& parts) {
    const std::string version = nonEmpty(parts.version, "0.0.0");
    std::string os = fmt::format("{}.{}", parts.osMajor, parts.osMinor);
    // A patch of 0 is left out: 6.1.0 is written "6.1", but 6.1.5 stays "6.1.5".
    if (parts.osPatch >= 1)
        os += fmt::format(".{}", parts.osPatch);
    return fmt::format("{}/{} (Linux {}; {}; build {}) Vesk/{}", parts.name, version, os, parts.machine,
                       nonEmpty(parts.buildNumber, "0"), version);
}

// The release is a view taken by value because parsing eats it from the front; the caller's text
// is untouched.
Constants::UserAgentParts Constants::userAgentParts(const platform::Bundle& mainBundle,
                                                    const std::string& processName,
                                                    std::string_view kernelRelease,
                                                    const std::string& machine) {
    UserAgentParts parts;
    // Only presence is tested here, so an empty text that is found still wins over the later
    // sources.
    if (auto name = mainBundle.stringForInfoDictionaryKey("UserAgentName"))
        parts.name = std::move(*name);
    else if (auto displayName = mainBundle.stringForInfoDictionaryKey("CFBundleDisplayName"))
        parts.name = std::move(*displayName);
    else
        parts.name = processName;
    parts.version = BuildInfo::infoPlistText(mainBundle, "CFBundleShortVersionString");
    parts.buildNumber = BuildInfo::infoPlistText(mainBundle, "CFBundleVersion");
    // "major.minor.patch" followed by anything: each number read up to the first character that is
    // not a digit; a missing one is 0.
    int* numbers[] = {&parts.osMajor, &parts.osMinor, &parts.osPatch};
    // With "6.1.0-28-amd64" the passes read 6, 1 and 0, each dropping its number and dot, and the
    // third stops at "-". "6.1-rc2" stops after 1 and leaves the patch at 0.
    for (int* number : numbers) {
        std::size_t digits = 0;
        while (digits < kernelRelease.size() && kernelRelease[digits] >= '0' && kernelRelease[digits] <= '9')
            ++digits;
        // With no digits, or a number too large for int, from_chars leaves the target unchanged,
        // so it keeps its initial 0.
        std::from_chars(kernelRelease.data(), kernelRelease.data() + digits, *number);
        if (digits == kernelRelease.size() || kernelRelease[digits] != '.')
            break;
        kernelRelease.remove_prefix(digits + 1);
    }
    parts.machine = machine;
    return parts;
}

const std::string& Constants::userAgent() {
    // Initialisation of a local static runs once even when several threads arrive together, and
    // later callers share the same string.
    static const std::string value = [] {
        // Zeroed first, so that the fields are empty texts if uname fails; the system then reads
        // "Linux 0.0".
        utsname system{};
        ::uname(&system);
        return userAgent(userAgentParts(platform::Bundle::main(), program_invocation_short_name,
                                        system.release, system.machine));
    }();
    return value;
}

// Rounds to milliseconds and pads with zeros: 1700000000.5 becomes "1700000000.500".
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
    if (packageName)
        headers["VTR-Package-Name"] = *packageName;
    // The time is fixed when the map is built, so a map reused for a later request would carry the
    // earlier start.
    headers["X-Request-Client-Start"] = requestClientStart(nowSecondsSince1970);
    return headers;
}

bool Constants::shouldAuthenticate(const std::optional<platform::URL>& url,
                                   bool onlyIncludeAuthInInternalRequests,
                                   const std::function<bool(const platform::URL&)>& isInternal) {
    // The order matters: the URL is dereferenced only once known to exist, and isInternal is
    // called only for https under the restriction, so it may be empty when the restriction is off.
    if (url && url->scheme() == "https" && (!onlyIncludeAuthInInternalRequests || isInternal(*url)))
        return true;
    // The URL names where the request was going, without what may be secret in it: the user and
    // password, the query and the fragment.
    std::string shown = "(unknown)";
    // A URL that does not parse stays "(unknown)", since its raw text could still hold the secret
    // parts.
    if (url) {
        if (const auto parsed = boost::urls::parse_uri_reference(url->absoluteString())) {
            boost::urls::url components(*parsed);
            components.remove_userinfo().remove_query().remove_fragment();
            shown = std::string(components.buffer());
        }
    }
    apiLog().warn(
        "Attempted to sign a request to a non-internal URL: " + shown, {},
        LogCallSite(SourceLocation{
            __FILE__, __LINE__,
            "veltraCommonAuthenticatedHeaders(for:auth:oneTimeToken:onlyIncludeAuthInInternalRequests:)"}));
    return false;
}

// Both references are used after the suspension, so the request and the session must outlive the
// awaitable.
platform::Awaitable<Token> Constants::authenticationToken(const platform::URLRequest& request,
                                                          AuthUsageProviding& auth) {
    std::exception_ptr failure;
    try {
        const auto method = co_await auth.usageMethod();
        // The token is copied out, because tokenValue() refers into the local method.
        co_return method.tokenValue();
    } catch (...) {
        failure = std::current_exception();
    }
    // Without a URL the attribute is logged with no value; with one, its identifiers are replaced
    // first.
    AttributeValue path = std::nullopt;
    if (request.url)
        path = pathReplacingIdentifiers(*request.url);
    apiLog().warn("Unable to sign network request due to auth error",
                  {.error = LoggedError(failure), .attributes = Attributes{{"ios.api.request_path", path}}},
                  LogCallSite(SourceLocation{__FILE__, __LINE__, "authenticationToken(for:auth:)"}));
    // The original exception goes on, so callers can still tell errors apart by type.
    std::rethrow_exception(failure);
}

platform::Awaitable<std::map<std::string, std::string>> Constants::veltraCommonAuthenticatedHeaders(
    const platform::URLRequest& request, AuthUsageProviding& auth, std::optional<Token> oneTimeToken,
    std::map<std::string, std::string> commonHeaders, std::function<bool(const platform::URL&)> isInternal,
    bool onlyIncludeAuthInInternalRequests) {
    // Decided before any suspension, so the refusal is logged even if fetching the token then
    // throws.
    const bool signs = shouldAuthenticate(request.url, onlyIncludeAuthInInternalRequests, isInternal);
    // Plain statements around co_await: g++ 12 mishandles temporaries of a conditional that awaits.
    std::optional<Token> token = std::move(oneTimeToken);
    if (!token) {
        Token fetched = co_await authenticationToken(request, auth);
        token = std::move(fetched);
    }
    // An "Authorization" entry already in the caller's map is replaced when signing, and left as
    // it was otherwise.
    if (signs) {
        auto [name, value] = token->authorizationHeader();
        commonHeaders.insert_or_assign(std::move(name), std::move(value));
    }
    co_return commonHeaders;
}

} // namespace vtr
