#pragma once

#include "Auth/AuthError.h"
#include "Auth/AuthType.h"
#include "CombineToolbelt/MainActorPublished.h"

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Locked.h"
#include "Platform/IdentityService/AuthenticationClient.h"
#include "Platform/IdentityService/CredentialsManager.h"
#include "Platform/IdentityService/CredentialsStorage.h"
#include "Platform/IdentityService/WebAuth.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class URLSession;
}

namespace protobuf_analytics_events::v1 {
enum AccessFlowType : int;
enum AccessFlowConnectionType : int;
enum AccessTokenRefreshResultType : int;
enum AccessTokenRefreshExecutionContextType : int;
} // namespace protobuf_analytics_events::v1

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
        /// The clock renewals are timed on.
        platform::Clock* clock = &platform::Clock::continuous();
        /// The bundle whose Info.plist names the execution context of renewals; the main bundle
        /// when null.
        std::shared_ptr<const platform::Bundle> bundle;
        /// The mail domains of Apple's private relay and iCloud, which a login failure's message is
        /// searched for: `FERNE_APPLE_RELAY_MAIL_DOMAIN` and `FERNE_APPLE_ICLOUD_MAIL_DOMAIN`,
        /// "privaterelay.appleid.com" and "icloud.com" when unset.
        std::vector<std::string> appleMailDomains = appleMailDomainsFromEnvironment();
    };
    static std::vector<std::string> appleMailDomainsFromEnvironment();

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
    /// Adopts the request's logging identifier, sends the entry event and "login_attempt", runs
    /// the web authorization and, when asked, `updateCredentials`; then "login_success" and
    /// AccessFlowSuccess. A cancellation is "login_cancelled" and `userCancelled`, any other
    /// failure "login_failure" with an error record. The `apple` connection has no web login: it
    /// fails as `webAuthFailed` with an unsupported-connection cause, opening no page.
    platform::Awaitable<LoginResult> login(LoginRequest request) override;
    platform::Awaitable<Token>
    updateCredentials(platform::identity::Credentials credentials,
                      std::optional<AnalyticsProperties> analyticsProperties) override;
    void setOnLogout(LogoutClosure closure) override;
    /// Awaits the logout closure (an assertion report when none is set), sends "logout" and, when
    /// asked, the AccessLogoutAction, revokes the refresh token with the device-id header, deletes
    /// the stored credentials when that fails (the signed-out mark when the deletion fails too)
    /// and publishes `noToken`. Never throws.
    platform::Awaitable<void>
    logOut(protobuf_analytics_events::v1::AccessLogoutType type,
           protobuf_analytics_events::v1::AccessLogoutActionLocation location,
           std::optional<protobuf_analytics_events::v1::AccessLogoutReasonV2> reasonV2,
           bool shouldTrackLogoutAction) override;
    using AuthType::logOut;
    platform::Awaitable<void> reset() override;
    /// One renewal for every caller that overlaps it, decided on the main queue: each caller sends
    /// an AccessTokenRefreshRequest naming the flow, the flow sends one AccessTokenRefreshResult,
    /// and an irrecoverable failure logs the user out before the callers get the error. The
    /// renewal goes through the credentials store's refresh lock with the device-id header; the
    /// renewed token must name the session's user before it is stored.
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

    /// Sends AccessFlowSuccess with the logging identifier and the given fields. Any thread.
    void trackFlowSuccess(
        std::optional<protobuf_analytics_events::v1::AccessFlowType> flowType,
        std::optional<protobuf_analytics_events::v1::AccessFlowConnectionType> connectionType) const;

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
    platform::URL redirectURL() const;
    /// Deletes the stored credentials, leaving the signed-out mark when that fails.
    void deleteStoredCredentials();

    // The login.
    platform::Awaitable<platform::identity::Credentials> authorize(LoginRequest request,
                                                                   bool useCondensedRedirections);
    platform::Awaitable<LoginResult> completeLogin(const LoginRequest& request,
                                                   bool useCondensedRedirections);
    /// Records and maps a failed login; always throws.
    platform::Awaitable<void> failLogin(std::exception_ptr failure, const LoginRequest& request);
    void recordLoginUserCancellationError(const std::exception_ptr& error, const LoginConnection& connection,
                                          AuthSource source, bool isNativeAppleSignIn) const;
    void recordLoginError(const std::exception_ptr& error, const LoginRequest& request) const;

    // The renewal.
    struct InFlightCredentialRenewal {
        platform::Task<Token> task;
        std::string refreshFlowID;
        std::string refreshAttemptID;
    };
    platform::Awaitable<Token>
    forceRenewOnMainQueue(protobuf_analytics_events::v1::AccessTokenRefreshTriggerType trigger);
    platform::Awaitable<Token>
    performCredentialRenewal(protobuf_analytics_events::v1::AccessTokenRefreshTriggerType trigger,
                             std::string refreshFlowID, std::string refreshAttemptID);
    platform::Awaitable<Token> renewStoredCredentials();
    void trackTokenRefreshRequested(const std::string& refreshFlowID, const std::string& refreshAttemptID,
                                    protobuf_analytics_events::v1::AccessTokenRefreshTriggerType trigger,
                                    bool requestedIdempotentRefresh) const;
    void trackTokenRefreshResult(const std::string& refreshFlowID, const std::string& refreshAttemptID,
                                 protobuf_analytics_events::v1::AccessTokenRefreshTriggerType trigger,
                                 protobuf_analytics_events::v1::AccessTokenRefreshResultType resultType,
                                 bool isIrrecoverable, std::uint32_t latencyMilliseconds) const;
    const platform::Bundle& bundle() const;

    // On the queue unless said.
    MainActorPublished<std::optional<AuthState>> authState_{std::nullopt, true}; // any thread
    const std::optional<UserID> userID_;
    const bool allowsAutoTokenRefreshing_;
    platform::Locked<LogoutClosure> onLogoutPerform_;              // any thread
    platform::Locked<platform::UUID> authSessionLoggingIDStorage_; // any thread
    /// The renewal callers join; the main queue only.
    std::optional<InFlightCredentialRenewal> inFlightCredentialRenewal_;
    const std::string credentialsStoreKey_;
    std::optional<platform::identity::WebAuthUserAgentFactory> webAuthProvider_;
    std::shared_ptr<const platform::identity::AuthenticationClient> authentication_;
    std::shared_ptr<platform::identity::CredentialsManager> credentialsManager_;
    /// Set when a deletion of the stored credentials failed; cleared when credentials are stored.
    bool signedOut_ = false;
    const Environment environment_;
    mutable platform::SerialQueue queue_{"com.veltra.auth.Auth0Auth"};
};

template <typename T, typename F>
platform::Awaitable<T> Auth0Auth::isolated(F body) {
    auto run = [self = shared_from_this(), body = std::move(body)]() mutable -> platform::Awaitable<T> {
        if constexpr (std::is_void_v<T>)
            co_await body(*self);
        else
            co_return co_await body(*self);
    };
    auto task = platform::Task<T>::spawn(queue_, std::move(run));
    if constexpr (std::is_void_v<T>)
        co_await task.value();
    else
        co_return co_await task.value();
}

} // namespace vtr
