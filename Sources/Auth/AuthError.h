#pragma once

#include "APIClient/Headers/RequestHeaders.h"
#include "APICore/Identifiers.h"
#include "Analytics/AnalyticsEvent.h"
#include "VTRLogging/Log.h"

#include "Platform/Coding/RawValueEnum.h"
#include "Platform/Foundation/Error.h"
#include "Platform/IdentityService/IdentityServiceErrors.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace vtr {

/// The errors the authentication operations throw. Bridged as domain "Auth.AuthError" with the
/// case's position as code (the two cases with payloads first) and the platform's generic text;
/// no user information. Thrown by value, never logged by itself.
class AuthError : public platform::BridgedError {
public:
    enum class Case : long {
        webAuthFailed = 0,
        mismatchedUserID = 1,
        couldNotSaveCredentials = 2,
        couldNotClearCredentials = 3,
        noValidCredentialsFound = 4,
        userCancelled = 5,
        missingUI = 6,
        missingResponse = 7,
        missingRefreshToken = 8,
        missingAuthSessionMinimizedCookie = 9,
        missingUserID = 10,
    };

    /// The underlying error of a failed web authorization.
    static AuthError webAuthFailed(std::exception_ptr underlying);
    static AuthError mismatchedUserID(UserID expectedUserID, UserID actualUserID);
    /// A case without payload.
    explicit AuthError(Case kind);

    Case kind() const { return kind_; }
    const std::exception_ptr& underlyingError() const { return underlying_; }
    const std::optional<UserID>& expectedUserID() const { return expectedUserID_; }
    const std::optional<UserID>& actualUserID() const { return actualUserID_; }

private:
    Case kind_;
    std::exception_ptr underlying_;
    std::optional<UserID> expectedUserID_;
    std::optional<UserID> actualUserID_;
};

/// The authentication module's own analytics events: display prefix "Auth", key prefix "auth".
class AuthEvent final : public PrefixableAnalyticsEvent {
public:
    enum class Case {
        loginAttempt,
        loginSuccess,
        loginFailure,
        loginCancelled,
        logout,
        siaAuthorized,
        siaKeychain,
        siaError
    };
    friend constexpr auto codingRawValues(Case) {
        return platform::coding::rawValues(
            std::pair{Case::loginAttempt, "login_attempt"}, std::pair{Case::loginSuccess, "login_success"},
            std::pair{Case::loginFailure, "login_failure"},
            std::pair{Case::loginCancelled, "login_cancelled"}, std::pair{Case::logout, "logout"},
            std::pair{Case::siaAuthorized, "sia_authorized"}, std::pair{Case::siaKeychain, "sia_keychain"},
            std::pair{Case::siaError, "sia_error"});
    }

    explicit AuthEvent(Case kind) : kind_(kind) {}
    /// `init(rawValue:)`: exact, case-sensitive.
    static std::optional<AuthEvent> fromRawValue(std::string_view raw);

    Case kind() const { return kind_; }
    std::string displayPrefix() const override { return "Auth"; }
    std::string keyPrefix() const override { return "auth"; }
    std::string displayName() const override;
    std::string rawValue() const override { return std::string(platform::coding::rawValue(kind_)); }
    bool reservedFlag() const override { return false; }
    bool isExcludedFromStatsig() const override { return false; }

    friend bool operator==(const AuthEvent& a, const AuthEvent& b) { return a.kind_ == b.kind_; }
    std::size_t hashValue() const { return platform::hashValue(kind_); }

private:
    Case kind_;
};

/// The mapping of a failed web authorization: a user cancellation is `userCancelled`; a failure
/// of kind `other` with a cause is `webAuthFailed` with that cause; any other failure is
/// `webAuthFailed` with the web-authorization error itself.
AuthError authError(const platform::identity::WebAuthError& error);

/// The kind's name ("noBundleIdentifier", ..., "other"), which login failures are recorded under.
/// Every kind the client has is named; "unknown" has no kind left to stand for.
std::string webAuthErrorCode(const platform::identity::WebAuthError& error);

/// Reports an error of the credentials manager: counts "auth0.credentials_manager.error" once on
/// `authLog()` with the tag "auth0.error_type" ("token_no_credentials", "token_no_refresh_token",
/// "token_renew_failed", "token_store_failed", "token_revoke_failed", "token_biometrics_failed",
/// "token_large_min_ttl", "unknown" for any other error), then writes the error record "Encountered
/// error from Auth0 credentials manager" with the error and the attribute
/// "ios.auth0.error_description" (its debug description) at the caller's site.
void log(const std::exception_ptr& credentialsError, LogCallSite site = std::source_location::current());

} // namespace vtr
