/*
 * Keeps credential entries in the keychain, turning keychain exceptions into return values and
 * error records, and reads the user's identity out of an access token. Each entry operation hands
 * a lambda to reporting(), which runs it, logs a failure and tells whether the outcome counts as
 * success. Reads and deletions tolerate a missing item; writes do not.
 */
#include "Auth/CredentialsStorage.h"

#include "AppGroupSharedData/AppGroupSharedData.h"
#include "Auth/AuthLog.h"
#include "Auth/JWTClaims.h"

namespace vtr {

namespace {

constexpr const char* kFile = "Auth/CredentialsStorageFactory";

/// Runs `operation` against the keychain; a failure other than a tolerated item-not-found writes
/// `message` with the failure attached. Returns whether the operation succeeded or was tolerated.
template <typename Operation>
bool reporting(Operation&& operation, bool itemNotFoundIsSuccess, std::string message, LogCallSite site) {
    // The keychain handler comes first because only that type can tell a missing item from other
    // failures. Both handlers take std::current_exception() while the exception is still being
    // handled; outside them it would be null. An exception matching neither type passes on to the
    // caller.
    try {
        operation();
        return true;
    } catch (const platform::security::KeychainError& error) {
        if (itemNotFoundIsSuccess && error.isItemNotFound())
            return true;
        authLog().error(std::move(message), {.error = LoggedError(std::current_exception())},
                        std::move(site));
    } catch (const std::exception&) {
        authLog().error(std::move(message), {.error = LoggedError(std::current_exception())},
                        std::move(site));
    }
    return false;
}

} // namespace

ErrorReportingCredentialsStorage ErrorReportingCredentialsStorage::shared() {
    return ErrorReportingCredentialsStorage(AppGroupSharedData::makeKeychain("auth", false));
}

std::optional<std::vector<std::uint8_t>> ErrorReportingCredentialsStorage::getEntry(const std::string& key) {
    // Stays empty when the read throws, so a missing item and a failed read look the same to the
    // caller; only the failed read leaves a record. That is why the result of reporting() is not
    // used.
    std::optional<std::vector<std::uint8_t>> entry;
    reporting([&] { entry = keychain_.data(key); }, true,
              "Error getting keychain entry for key '" + key + "'", authCallSite(kFile, "getEntry(forKey:)"));
    return entry;
}

bool ErrorReportingCredentialsStorage::setEntry(std::span<const std::uint8_t> data, const std::string& key) {
    return reporting([&] { keychain_.setData(data, key); }, false,
                     "Error setting keychain entry for key '" + key + "'",
                     authCallSite(kFile, "setEntry(_:forKey:)"));
}

// Deleting a key that has no entry returns true without a record, so a deletion can be repeated.
bool ErrorReportingCredentialsStorage::deleteEntry(const std::string& key) {
    return reporting([&] { keychain_.remove(key); }, true,
                     "Error deleting keychain entry for key '" + key + "'",
                     authCallSite(kFile, "deleteEntry(forKey:)"));
}

// Only a token that cannot be decoded gives no identity, and that is logged. A decoded token
// without a profile claim still gives one, with the email left empty.
std::optional<AccessTokenIdentity> accessTokenIdentity(const platform::identity::Credentials& credentials) {
    std::optional<platform::identity::JWT> token;
    try {
        token = platform::identity::JWT::decode(credentials.accessToken);
    } catch (const platform::identity::JWTDecodeError&) {
        authLog().error("Failed to decode access token to JWT",
                        {.error = LoggedError(std::current_exception())},
                        authCallSite("Auth/Credentials+Metadata", "accessTokenIdentity"));
        return std::nullopt;
    }
    std::optional<std::string> email;
    if (auto profile = jwtclaims::profileClaim(*token))
        email = profile->contactPoint.wrappedValue.emailAddress();
    return AccessTokenIdentity{jwtclaims::userID(*token), std::move(email)};
}

} // namespace vtr
