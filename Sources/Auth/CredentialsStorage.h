#pragma once

#include "Platform/IdentityService/Credentials.h"
#include "Platform/IdentityService/CredentialsStorage.h"
#include "Platform/Security/Keychain.h"

#include <optional>
#include <string>

namespace vtr {

/// The credentials manager's storage over one keychain store. A missing entry is no failure: a
/// read gives nothing and a delete true, without a record. Every other keychain failure writes one
/// error record on `authLog()` with the failure attached ("Error getting keychain entry for key
/// '<key>'", "Error setting ...", "Error deleting ...") and gives the interface's failure value. A
/// write reports every failure, item-not-found included. Keeps no state.
class ErrorReportingCredentialsStorage final : public platform::identity::CredentialsStorage {
public:
    explicit ErrorReportingCredentialsStorage(platform::security::Keychain keychain)
        : keychain_(std::move(keychain)) {}

    /// Over `AppGroupSharedData::makeKeychain("auth", false)`.
    static ErrorReportingCredentialsStorage shared();

    const platform::security::Keychain& keychain() const { return keychain_; }

    std::optional<std::vector<std::uint8_t>> getEntry(const std::string& key) override;
    bool setEntry(std::span<const std::uint8_t> data, const std::string& key) override;
    bool deleteEntry(const std::string& key) override;

private:
    platform::security::Keychain keychain_;
};

/// Who the access token of a set of credentials names.
struct AccessTokenIdentity {
    std::optional<std::string> userID;
    std::optional<std::string> email;
    friend bool operator==(const AccessTokenIdentity&, const AccessTokenIdentity&) = default;
};

/// The user identifier and e-mail address that the access token's claims carry (read unverified:
/// they bind the credentials to a user, they grant nothing). A token that is not a JWT writes the
/// error record "Failed to decode access token to JWT" and gives nothing.
std::optional<AccessTokenIdentity> accessTokenIdentity(const platform::identity::Credentials& credentials);

} // namespace vtr
