/*
 * Builds the sign-in errors and analytics events, maps web-authorization failures onto those
 * errors, and reports failures of the credentials manager. The payload factories start from the
 * plain constructor and then fill the optional fields, so domain and code depend on the case
 * alone. Reporting first reduces an exception to an error type and a text, then sends the type to
 * the counter and the text to the error record.
 */
#include "Auth/AuthError.h"

#include "Auth/AuthConstants.h"
#include "Auth/AuthLog.h"

#include <array>

namespace vtr {

// The enum's number becomes the bridged code, so renumbering a case changes what is reported:
// userCancelled gives 5.
AuthError::AuthError(Case kind) : BridgedError("Auth.AuthError", static_cast<long>(kind)), kind_(kind) {}

AuthError AuthError::webAuthFailed(std::exception_ptr underlying) {
    AuthError error(Case::webAuthFailed);
    error.underlying_ = std::move(underlying);
    return error;
}

AuthError AuthError::mismatchedUserID(UserID expectedUserID, UserID actualUserID) {
    AuthError error(Case::mismatchedUserID);
    error.expectedUserID_ = std::move(expectedUserID);
    error.actualUserID_ = std::move(actualUserID);
    return error;
}

std::optional<AuthEvent> AuthEvent::fromRawValue(std::string_view raw) {
    if (auto kind = platform::coding::fromRawValue<Case>(raw))
        return AuthEvent(*kind);
    return std::nullopt;
}

std::string AuthEvent::displayName() const {
    switch (kind_) {
    case Case::loginAttempt:
        return "Login Attempt";
    case Case::loginSuccess:
        return "Login Success";
    case Case::loginFailure:
        return "Login Failure";
    case Case::loginCancelled:
        return "Login Cancelled";
    case Case::logout:
        return "Logout";
    case Case::siaAuthorized:
        return "Sign in With Apple Authorized";
    case Case::siaKeychain:
        return "Sign in With Apple iCloud Keychain";
    case Case::siaError:
        return "Sign in With Apple Error";
    }
    // Reached only if kind_ holds a value outside the enum. The switch has no default, which lets
    // the compiler warn when a new case has no name.
    return {};
}

const std::string& Constants::Auth::scopes() {
    static const std::string scopes =
        "openid email profile offline_access model.request model.read organization.read organization.write";
    return scopes;
}

AuthError authError(const platform::identity::WebAuthError& error) {
    using Kind = platform::identity::WebAuthError::Kind;
    if (error.kind() == Kind::userCancelled)
        return AuthError(AuthError::Case::userCancelled);
    // An `other` failure without a cause falls through and is wrapped itself, so the underlying
    // error is set on either path.
    if (error.kind() == Kind::other && error.cause())
        return AuthError::webAuthFailed(error.cause());
    return AuthError::webAuthFailed(std::make_exception_ptr(error));
}

std::string webAuthErrorCode(const platform::identity::WebAuthError& error) {
    return std::string(error.caseName());
}

namespace {

struct CredentialsErrorReport {
    std::string errorType;
    std::string debugDescription;
};

CredentialsErrorReport describeCredentialsError(const std::exception_ptr& error) {
    using Kind = platform::identity::CredentialsManagerError::Kind;
    // Rethrowing is how the type behind the pointer is found; the pointer must not be null. The
    // handlers run from the most specific to the catch-all, so nothing thrown here reaches the
    // caller as the original error.
    try {
        std::rethrow_exception(error);
    } catch (const platform::identity::CredentialsManagerError& managerError) {
        // The kind's number is the index, so the texts must stand in the enum's order. The
        // assertion ties the last kind to index 6 of 7 and stops the build when the two lengths
        // part, but it cannot notice two swapped texts.
        static constexpr std::array<const char*, 7> types = {
            "token_no_credentials", "token_no_refresh_token",  "token_renew_failed", "token_store_failed",
            "token_revoke_failed",  "token_biometrics_failed", "token_large_min_ttl"};
        const auto index = static_cast<std::size_t>(managerError.kind());
        static_assert(static_cast<std::size_t>(Kind::largeMinTTL) == types.size() - 1);
        return {types[index], managerError.debugDescription()};
    } catch (const platform::Error& other) {
        return {"unknown", other.domain() + " " + std::to_string(other.code())};
    } catch (...) {
        return {"unknown", "an error"};
    }
}

} // namespace

void log(const std::exception_ptr& credentialsError, LogCallSite site) {
    auto report = describeCredentialsError(credentialsError);
    // The tag takes one of eight fixed values, the seven types or "unknown"; the free-form
    // description goes only into the record below.
    authLog().count("auth0.credentials_manager.error", 1, "auth0", {{"error_type", report.errorType}},
                    {.logToConsole = true}, true, site);
    authLog().error("Encountered error from Auth0 credentials manager",
                    {.error = LoggedError(credentialsError),
                     .attributes = Attributes{{"ios.auth0.error_description", report.debugDescription}}},
                    site);
}

} // namespace vtr
