#pragma once

#include "Auth/AuthError.h"
#include "Auth/AuthType.h"
#include "CombineToolbelt/MainActorPublished.h"

#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Foundation/Locked.h"
#include "Platform/IdentityService/AuthenticationClient.h"
#include "Platform/IdentityService/CredentialsManager.h"
#include "Platform/IdentityService/CredentialsStorage.h"
#include "Platform/IdentityService/WebAuth.h"

#include <memory>
#include <optional>
#include <string>

namespace platform {
class URLSession;
}

namespace vtr {

/// The signed-in session over the identity service: the credentials of one user slot in the
/// shared keychain (service "<app prefix>.auth", account `credentialsStoreKey()`), the published
/// state, and the identity-service clients built on first use.
///
/// Its state lives on its own serial queue (the session's actor): every asynchronous operation
/// runs there, one at a time between suspension points. `authStatePublisher`,
/// `authSessionLoggingID`, `userID`, `setOnLogout`, `useURLSession` and `useProvider` may be used
/// from any thread. States reach subscribers on the main queue.
///
/// A `reset()` or logout whose deletion fails leaves a signed-out mark: until credentials are
/// stored again, `token()` publishes `noToken`, retries the deletion and throws
/// `noValidCredentialsFound`, and `currentCredentials()` retries it and fails as an empty store
/// does, so that credentials the keychain kept never sign the user back in.
class Auth0Auth final : public AuthType, public std::enable_shared_from_this<Auth0Auth> {
public:
    /// What the session is built on; the defaults are production's.
    struct Environment {
        platform::identity::IdentityServiceSettings settings =
            platform::identity::IdentityServiceSettings::fromEnvironment();
        /// The storage the credentials store writes through; `ErrorReportingCredentialsStorage`
        /// over the "auth" keychain group by default.
        std::shared_ptr<platform::identity::CredentialsStorage> storage;
        /// The time credentials' expiries are compared with.
        platform::identity::AuthenticationClient::Now now = [] { return platform::Date(); };
    };

    static constexpr const char* credentialsStoreKeyPrefix = "UserAccessTokenKey";
    /// The redirect of every authorization: "com.veltra.chat://<callback host>" and this path.
    static constexpr const char* redirectScheme = "com.veltra.chat";
    static constexpr const char* redirectPath = "/ios/com.veltra.chat/callback";
    static constexpr const char* authorizePath = "/api/accounts/authorize";

    /// The key is `credentialsStoreKey` when given, else "UserAccessTokenKey.<user id>" for a
    /// bound session, else "UserAccessTokenKey". Touches neither the keychain nor the network.
    static std::shared_ptr<Auth0Auth> make(std::optional<UserID> userID,
                                           std::optional<std::string> credentialsStoreKey,
                                           bool allowsAutoTokenRefreshing, Environment environment);
    static std::shared_ptr<Auth0Auth> make(std::optional<UserID> userID,
                                           std::optional<std::string> credentialsStoreKey,
                                           bool allowsAutoTokenRefreshing) {
        return make(std::move(userID), std::move(credentialsStoreKey), allowsAutoTokenRefreshing,
                    Environment{});
    }

    const std::string& credentialsStoreKey() const { return credentialsStoreKey_; }
    /// The current state; any thread.
    std::optional<AuthState> authState() const { return authState_.wrappedValue(); }

    AuthStatePublisher authStatePublisher() const override;
    std::optional<std::string> authSessionLoggingID() const override;
    std::optional<UserID> userID() const override { return userID_; }
    platform::Awaitable<platform::identity::Credentials> currentCredentials() override;
    platform::Awaitable<void> replaceTokens(platform::identity::Credentials credentials) override;
    platform::Awaitable<bool> captureFirstLaunchSessionSnapshotIfPresent() override;
    platform::Awaitable<AuthUsageMethod> usageMethod() override;
    /// Runs the web authorization with the session's settings and the request's connection, hint
    /// and base parameters, then, when asked, `updateCredentials`; adopts the request's logging
    /// identifier first.
    platform::Awaitable<LoginResult> login(LoginRequest request) override;
    platform::Awaitable<Token>
    updateCredentials(platform::identity::Credentials credentials,
                      std::optional<AnalyticsProperties> analyticsProperties) override;
    void setOnLogout(LogoutClosure closure) override;
    /// Awaits the logout closure (an assertion report when none is set), revokes the refresh token
    /// with the device-id header, deletes the stored credentials when that fails (the signed-out
    /// mark when the deletion fails too) and publishes `noToken`. Never throws.
    platform::Awaitable<void>
    logOut(protobuf_analytics_events::v1::AccessLogoutType type,
           protobuf_analytics_events::v1::AccessLogoutActionLocation location,
           std::optional<protobuf_analytics_events::v1::AccessLogoutReasonV2> reasonV2,
           bool shouldTrackLogoutAction) override;
    platform::Awaitable<void> reset() override;
    /// Renews through the credentials store's one renewal (joining one in flight), with the
    /// device-id header; the renewed token must name the session's user before it is stored.
    /// Publishes and returns the new token.
    platform::Awaitable<Token>
    forceRenewCredentials(protobuf_analytics_events::v1::AccessTokenRefreshTriggerType trigger) override;
    /// Offers the URL to the managed-device manager, then to the web authorization in progress.
    void handleRedirectDeepLink(const platform::URL& url) override;

    /// Reads the stored credentials (60 seconds' minimum lifetime), publishes them and returns
    /// their token. No credentials: `noToken` and `noValidCredentialsFound`; a failed renewal or
    /// store: `noToken` and the store's error; every store error is reported first.
    platform::Awaitable<Token> token();
    /// Publishes `state` when it differs from the current one. On the session's queue.
    void updateAuthState(AuthState state);
    /// Sends `event` with `properties` and "auth_session_logging_id". Any thread.
    void track(AuthEvent event, AnalyticsProperties properties) const;
    /// Replaces the user agent of later authorizations; stored on the session's queue, so a login
    /// that starts before that does not see it.
    void useProvider(platform::identity::WebAuthUserAgentFactory provider);

    /// The URL session of every identity-service client of the process. Any thread.
    static void useURLSession(std::shared_ptr<platform::URLSession> session);

private:
    Auth0Auth(std::optional<UserID> userID, std::string credentialsStoreKey, bool allowsAutoTokenRefreshing,
              Environment environment);

    /// Runs `body` on the session's queue and gives its value.
    template <typename T, typename F>
    platform::Awaitable<T> isolated(F body);

    /// The slot's session; the pinned session, with an assertion report, when the slot is empty.
    static std::shared_ptr<platform::URLSession> resolvedURLSession();
    std::shared_ptr<const platform::identity::AuthenticationClient> authentication();
    std::shared_ptr<platform::identity::CredentialsManager> credentialsManager();
    /// Throws missingUserID or mismatchedUserID unless the access token names the bound user.
    void checkUser(const platform::identity::Credentials& credentials) const;
    /// Checks and stores; clears the signed-out mark.
    void store(const platform::identity::Credentials& credentials);
    platform::identity::WebAuth webAuth(const LoginRequest& request) const;
    platform::URL redirectURL() const;
    /// Deletes the stored credentials, leaving the signed-out mark when that fails.
    void deleteStoredCredentials();

    // On the queue unless said.
    MainActorPublished<std::optional<AuthState>> authState_{std::nullopt, true}; // any thread
    const std::optional<UserID> userID_;
    const bool allowsAutoTokenRefreshing_;
    platform::Locked<LogoutClosure> onLogoutPerform_;              // any thread
    platform::Locked<platform::UUID> authSessionLoggingIDStorage_; // any thread
    const std::string credentialsStoreKey_;
    std::optional<platform::identity::WebAuthUserAgentFactory> webAuthProvider_;
    std::shared_ptr<const platform::identity::AuthenticationClient> authentication_;
    std::shared_ptr<platform::identity::CredentialsManager> credentialsManager_;
    /// Set when a deletion of the stored credentials failed; cleared when credentials are stored.
    bool signedOut_ = false;
    const Environment environment_;
    mutable platform::SerialQueue queue_{"com.veltra.auth.Auth0Auth"};
};

} // namespace vtr
