#pragma once

#include "APIClient/Client/IDTokenExchange.h"
#include "APICore/Identifiers.h"
#include "BuildInfo/BackendEnvironment.h"
#include "VTRLogging/Log.h"

#include "Platform/Concurrency/Executor.h"
#include "Platform/Security/Keychain.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vtr {

class Auth;

/// Reads the ID token another of the maker's apps keeps.
class IDTokenProviding {
public:
    virtual ~IDTokenProviding() = default;
    /// The source app's ID token; none when its item holds nothing; throws when the item cannot
    /// be read.
    virtual std::optional<std::string> idToken(const std::string& sourceBundleIdentifier) const = 0;
};

/// The source app's credentials item: account "UserAccessTokenKey" of the keychain service
/// "<source bundle identifier>.auth" in the maker's shared access group, readable after first
/// unlock, not synchronised, without the data-protection flag. The item is read with the strict
/// archive reader of the credentials store (any process of the user can write it); an empty item
/// holds no token. Makes its keychain store anew on every call.
class DefaultConvoraIDTokenProvider final : public IDTokenProviding {
public:
    static constexpr const char* itemKey = "UserAccessTokenKey";

    explicit DefaultConvoraIDTokenProvider(std::shared_ptr<platform::security::KeychainStorage> storage =
                                               platform::security::secretServiceKeychainStorage());

    std::optional<std::string> idToken(const std::string& sourceBundleIdentifier) const override;

private:
    std::shared_ptr<platform::security::KeychainStorage> storage_;
};

/// Signs this app in with the ID token of another of the maker's apps.
class IDTokenExchangeService {
public:
    virtual ~IDTokenExchangeService() = default;
    virtual platform::Awaitable<UserID>
    authenticateUsingIDTokenExchangeIfNeeded(std::string sourceBundleIdentifier) = 0;
};

/// The exchange on the main queue: already signed in, it returns the session's user ("skipped");
/// otherwise it reads the source app's ID token, trades it at the identity service's token
/// endpoint through the signed-out API client, checks that the new access token names a user,
/// stores the credentials in the session (or in the one the factory gives for that user) and
/// returns the user. Every outcome is a record and a counter on `log`; no record holds a token.
///
/// The endpoint is "/oauth/token" on the identity service's host (`FERNE_IDENTITY_HOST_URL`, the
/// one setting of the production environment), the client identifier the web login's. The service
/// must outlive every call it is running.
class DefaultIDTokenExchangeService final : public IDTokenExchangeService {
public:
    using AuthFactory = std::function<std::shared_ptr<Auth>(const UserID&)>;

    DefaultIDTokenExchangeService(
        std::shared_ptr<Auth> auth, AuthFactory authForCredentialsStorageFactory,
        std::shared_ptr<const BackendEnvironmentProviding> backendEnvironmentProvider,
        std::shared_ptr<const IDTokenProviding> idTokenProvider, Log log,
        std::shared_ptr<IDTokenExchangeServiceAPI> tokenExchangeAPI);

    /// Throws `missingUserID` when signed in without a user or when the new access token names
    /// none (nothing is stored then), `missingRefreshToken` when no ID token could be read, and
    /// the exchange's or the store's error as it is.
    platform::Awaitable<UserID>
    authenticateUsingIDTokenExchangeIfNeeded(std::string sourceBundleIdentifier) override;

private:
    platform::Awaitable<UserID> authenticateOnMainQueue(std::string sourceBundleIdentifier);
    std::optional<std::string> getIDToken(const std::string& sourceBundleIdentifier) const;
    void count(const char* metric, StatscTagDictionary tags, const char* function) const;

    std::shared_ptr<Auth> auth_;
    AuthFactory authForCredentialsStorageFactory_;
    std::shared_ptr<const BackendEnvironmentProviding> backendEnvironmentProvider_;
    std::shared_ptr<const IDTokenProviding> idTokenProvider_;
    Log log_;
    std::shared_ptr<IDTokenExchangeServiceAPI> tokenExchangeAPI_;
};

} // namespace vtr
