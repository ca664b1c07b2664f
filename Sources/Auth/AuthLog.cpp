/*
 * Supplies the module's two logs and records the identity-service clients' requests and responses.
 * Both records take their URL text from urlText. A response is first tested for being HTTP, then
 * its status decides between an info and an error record.
 */
#include "Auth/AuthLog.h"

#include "FoundationToolbelt/URLSessionHelpers.h"

namespace vtr {

const Log& authLog() {
    static const Log log("auth");
    return log;
}

const Log& auth0Log() {
    static const Log log("auth0");
    return log;
}

// `here` is a default argument, filled in where this function is called, so a wrapper around it
// would report the wrapper's own line.
LogCallSite authCallSite(const char* file, const char* function, std::source_location here) {
    return LogCallSite(SourceLocation{file, here.line(), function});
}

std::string Auth0Logger::urlText(const std::optional<platform::URL>& url) {
    if (!url)
        return "(nil)";
    // When trimming fails the text is "(nil)" too; the untrimmed URL is not used as a fallback.
    auto trimmed = trimmingQueryParams(*url);
    return trimmed ? trimmed->absoluteString() : "(nil)";
}

void Auth0Logger::trace(const platform::URLRequest& request, const platform::URLSession*) {
    auth0Log().info("Request to " + urlText(request.url), {},
                    authCallSite("Auth/Log", "trace(request:session:)"));
}

void Auth0Logger::trace(const platform::URLResponse& response, const std::optional<platform::Data>&) {
    const auto site = authCallSite("Auth/Log", "trace(response:data:)");
    const auto* http = dynamic_cast<const platform::HTTPURLResponse*>(&response);
    if (http == nullptr) {
        auth0Log().info("Got unknown response from " + urlText(response.url()), {}, site);
        return;
    }
    std::string message =
        "Response from " + urlText(response.url()) + ": " + std::to_string(http->statusCode());
    if (isSuccessful(*http)) {
        auth0Log().info(std::move(message), {}, site);
        return;
    }
    // When no URL error can be derived from the response, badServerResponse takes its place, so
    // the record still carries an error.
    auto error = urlError(response).value_or(platform::URLError(platform::URLError::badServerResponse));
    auth0Log().error(std::move(message), {.error = LoggedError(std::move(error))}, site);
}

void Auth0Logger::trace(const platform::URL&, const std::optional<std::string>&) {}

} // namespace vtr
