#pragma once

#include "VTRLogging/Log.h"

#include "Platform/IdentityService/IdentityServiceLogger.h"

#include <cstdint>
#include <source_location>

namespace vtr {

/// The log of the authentication module, "auth": the stores, the session and its web login.
const Log& authLog();
/// The log of the identity-service clients' traffic, "auth0", written by `Auth0Logger` only.
const Log& auth0Log();

/// A call site named by the module's own file and function texts, at the caller's line.
LogCallSite authCallSite(const char* file, const char* function,
                         std::source_location here = std::source_location::current());

/// Writes the identity-service clients' traffic on `auth0Log()`: one record per request and per
/// response, with the URL's query left out; bodies and headers are never written. Keeps no state,
/// so the clients may call it from any thread.
class Auth0Logger final : public platform::identity::IdentityServiceLogger {
public:
    /// Info "Request to <url without query>" ("(nil)" without a URL).
    void trace(const platform::URLRequest& request, const platform::URLSession* session) override;
    /// "Response from <url without query>: <status>": info for 200 to 299, else an error record
    /// carrying the response's URL error; "Got unknown response from <url>" (info) when the
    /// response is not HTTP.
    void trace(const platform::URLResponse& response, const std::optional<platform::Data>& data) override;
    /// Writes nothing.
    void trace(const platform::URL& url, const std::optional<std::string>& source) override;

    /// The URL without its query, as the records show it; "(nil)" when there is none.
    static std::string urlText(const std::optional<platform::URL>& url);
};

} // namespace vtr
