#pragma once

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace vtr {

/// The outcome of fetching the pre-authentication device-check cookie before a login.
class DeviceCheckCookie {
public:
    static DeviceCheckCookie cookie(std::string text) { return DeviceCheckCookie(std::move(text)); }
    static DeviceCheckCookie failedToFetchCookie(std::exception_ptr error) {
        return DeviceCheckCookie(std::move(error));
    }

    bool isCookie() const { return std::holds_alternative<std::string>(outcome_); }
    /// The cookie's text; for a failed fetch "<domain>,<code>" and, when the error describes
    /// itself, ": <description>".
    std::string value() const;

private:
    explicit DeviceCheckCookie(std::variant<std::string, std::exception_ptr> outcome)
        : outcome_(std::move(outcome)) {}
    std::variant<std::string, std::exception_ptr> outcome_;
};

/// The extra query parameters of an authorize request, text to text.
using AuthorizeParameters = std::map<std::string, std::string>;

/// The base parameters: "ios_device_id" (the shared device identifier), "auth_session_logging_id",
/// "preauth_cookie" or, for a failed fetch, "preauth_cookie_failed" with the cookie's value,
/// "auth_api_migration_enabled" = "true", and "hydra_flow" = "condense" when `condenseRedirections`.
AuthorizeParameters makeAuthorizeParameters(const DeviceCheckCookie& deviceCheckCookie,
                                            const std::string& authSessionLoggingID,
                                            bool condenseRedirections);
/// As above with the device identifier given.
AuthorizeParameters makeAuthorizeParameters(const DeviceCheckCookie& deviceCheckCookie,
                                            const std::string& authSessionLoggingID,
                                            bool condenseRedirections, const std::string& deviceID);

/// The versions the version parameters carry: the bundle's build number, display version and
/// short version.
struct AppVersions {
    std::optional<std::string> buildNumber;
    std::optional<std::string> displayVersion;
    std::optional<std::string> version;

    /// This process's, from `BuildInfo`.
    static AppVersions current();
};

/// Sets (or replaces) "ios_app_version" (the build number), "ios_app_display_version" and
/// "requester_metadata_app_version" (the short version), each "unknown" when absent.
void addAppVersionParameters(AuthorizeParameters& parameters,
                             const AppVersions& versions = AppVersions::current());

} // namespace vtr
