/*
 * Builds the texts of the identity errors from their kind, their cause or the service's answer.
 * The description of a kind-based error is a fixed sentence, while its debug text joins the case
 * name with the cause's domain and code through causeText. An AuthenticationError is described by
 * its status and, if it passes a filter, the answer's error word.
 */
#include "Platform/IdentityService/IdentityServiceErrors.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace platform::identity {

namespace {

// Indexed by the enumerator's value, so the names must keep the order of WebAuthErrorKind:
// noAuthorizationCode is 4 and finds the fifth name. A new kind needs its name at the same
// position.
constexpr std::array<const char*, 8> kWebAuthNames = {
    "noBundleIdentifier",  "transactionActiveAlready", "invalidInvitationURL",    "userCancelled",
    "noAuthorizationCode", "pkceNotAllowed",           "idTokenValidationFailed", "other"};
// Follows the order of CredentialsManagerErrorKind in the same way.
constexpr std::array<const char*, 7> kCredentialsManagerNames = {
    "noCredentials", "noRefreshToken",   "renewFailed", "storeFailed",
    "revokeFailed",  "biometricsFailed", "largeMinTTL"};

} // namespace

std::string detail::causeText(const std::exception_ptr& cause) {
    if (!cause)
        return {};
    try {
        // An exception_ptr can't be inspected directly; throwing it again and catching it here is
        // how its type is found.
        std::rethrow_exception(cause);
    } catch (const Error& error) {
        // A storeFailed cause, for example, reads " (cause:
        // IdentityService.CredentialsManagerError 3)".
        return " (cause: " + error.domain() + " " + std::to_string(error.code()) + ")";
    } catch (...) {
        // The catch-all keeps a foreign exception from escaping while an error is being described.
        return " (cause: an error)";
    }
}

std::string_view WebAuthError::caseName() const {
    return kWebAuthNames[static_cast<std::size_t>(kind())];
}

std::string WebAuthError::description() const {
    switch (kind()) {
    case Kind::noBundleIdentifier:
        return "The application has no bundle identifier.";
    case Kind::transactionActiveAlready:
        return "A web authorization is already in progress.";
    case Kind::invalidInvitationURL:
        return "The invitation URL is not valid.";
    case Kind::userCancelled:
        return "The user cancelled the web authorization.";
    case Kind::noAuthorizationCode:
        return "The callback URL carries no authorization code.";
    case Kind::pkceNotAllowed:
        return "The application may not use the proof-key exchange.";
    case Kind::idTokenValidationFailed:
        return "The ID token did not validate.";
    case Kind::other:
        return "The web authorization failed.";
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets
    // compilers warn about a kind without a sentence.
    return "The web authorization failed.";
}

std::string WebAuthError::debugDescription() const {
    return describedWithCause("WebAuthError." + std::string(caseName()));
}

std::string CredentialsManagerError::description() const {
    switch (kind()) {
    case Kind::noCredentials:
        return "No credentials are stored.";
    case Kind::noRefreshToken:
        return "The stored credentials have no refresh token.";
    case Kind::renewFailed:
        return "Renewing the credentials failed.";
    case Kind::storeFailed:
        return "Storing the credentials failed.";
    case Kind::revokeFailed:
        return "Revoking the refresh token failed.";
    case Kind::biometricsFailed:
        return "The biometric check failed.";
    case Kind::largeMinTTL:
        return "The minimum lifetime asked for is longer than the token's lifetime.";
    }
    return "The credentials manager failed.";
}

std::string CredentialsManagerError::debugDescription() const {
    return describedWithCause(std::string("CredentialsManagerError.") +
                              kCredentialsManagerNames[static_cast<std::size_t>(kind())]);
}

std::optional<std::string> AuthenticationError::errorCode() const {
    // The body comes from the server, so a missing "error" and one that is not text both give
    // nothing.
    if (const auto* value = info_.find("error"))
        if (const auto* text = value->getIf<std::string>())
            return *text;
    return std::nullopt;
}

std::string AuthenticationError::description() const {
    // Status 403 with "invalid_grant" ends as "status 403 (invalid_grant)."; a word such as "E42"
    // fails the filter, and the text stops at the status.
    std::string text = "The identity service answered with status " + std::to_string(statusCode_);
    // Only a short word of letters and underscores: anything longer may echo what was sent.
    if (auto error = errorCode(); error && !error->empty() && error->size() <= 64 &&
                                  std::all_of(error->begin(), error->end(),
                                              [](unsigned char c) { return std::islower(c) || c == '_'; }))
        text += " (" + *error + ")";
    return text + ".";
}

} // namespace platform::identity
