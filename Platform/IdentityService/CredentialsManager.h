#pragma once

#include "Platform/Concurrency/Task.h"
#include "Platform/IdentityService/AuthenticationClient.h"
#include "Platform/IdentityService/Credentials.h"
#include "Platform/IdentityService/CredentialsStorage.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::identity {

/// Keeps one set of credentials in a storage entry (`Credentials::archivedData`) and hands them
/// out, renewing them through the authentication client when they expire within the minimum
/// lifetime the caller asks for and automatic refreshing is allowed.
///
/// Renewals are single-flight: every renewal (automatic or forced) runs in one task at a time,
/// which reads the refresh token from storage when it starts and stores the rotated one before it
/// ends; callers that want a renewal while one runs await that one. A refresh token the service
/// has rotated is therefore never sent again.
///
/// Errors are CredentialsManagerErrors whose cause is what failed (the client's error, or the
/// archive's decoding error); their descriptions hold no token.
class CredentialsManager : public std::enable_shared_from_this<CredentialsManager> {
public:
    using Headers = AuthenticationClient::Headers;
    using Parameters = std::map<std::string, std::string>;
    /// Judges renewed credentials before they are stored; what it throws fails the renewal as it
    /// is, and nothing is stored.
    using RenewalCheck = std::function<void(const Credentials&)>;

    static std::shared_ptr<CredentialsManager> make(
        std::shared_ptr<const AuthenticationClient> client, std::string storeKey,
        std::shared_ptr<CredentialsStorage> storage, bool allowsAutoRefreshing = true,
        AuthenticationClient::Now now = [] { return Date(); }, RenewalCheck renewalCheck = nullptr);

    const std::string& storeKey() const { return storeKey_; }
    CredentialsStorage& storage() const { return *storage_; }

    /// Writes `credentials` to the entry; true when stored.
    bool store(const Credentials& credentials);
    /// Deletes the entry; true when none is left.
    bool clear();

    /// The stored credentials, renewed first when they expire within `minTTL` (or `scope` differs
    /// from theirs) and automatic refreshing is on. Without automatic refreshing, credentials that
    /// have not yet expired are returned as they are. `parameters` are accepted for the callers'
    /// sake; the token endpoint takes none beyond its own.
    Awaitable<Credentials> credentials(std::optional<std::string> scope = std::nullopt,
                                       std::chrono::seconds minTTL = std::chrono::seconds(0),
                                       Parameters parameters = {}, Headers headers = {});
    /// Renews the stored credentials now, whatever their lifetime.
    Awaitable<Credentials> renew(Parameters parameters = {}, Headers headers = {});
    /// Revokes the stored refresh token, then deletes the entry. A failed revocation keeps the
    /// entry and throws revokeFailed; without a refresh token only the entry is deleted.
    Awaitable<void> revoke(Headers headers = {});

private:
    CredentialsManager(std::shared_ptr<const AuthenticationClient> client, std::string storeKey,
                       std::shared_ptr<CredentialsStorage> storage, bool allowsAutoRefreshing,
                       AuthenticationClient::Now now, RenewalCheck renewalCheck);

    /// The stored credentials; noCredentials when there are none or they do not decode.
    Credentials stored() const;
    bool needsRenewal(const Credentials& credentials, const std::optional<std::string>& scope,
                      std::chrono::seconds minTTL) const;
    /// Joins the renewal in flight or starts one. `minTTL` is absent for a forced renewal.
    Awaitable<Credentials> sharedRenewal(std::optional<std::string> scope,
                                         std::optional<std::chrono::seconds> minTTL, Headers headers);
    Awaitable<Credentials> renewStored(std::optional<std::string> scope,
                                       std::optional<std::chrono::seconds> minTTL, Headers headers);

    std::shared_ptr<const AuthenticationClient> client_;
    std::string storeKey_;
    std::shared_ptr<CredentialsStorage> storage_;
    bool allowsAutoRefreshing_;
    AuthenticationClient::Now now_;
    RenewalCheck renewalCheck_;
    std::mutex renewalMutex_;
    Task<Credentials> renewal_;
};

} // namespace platform::identity
