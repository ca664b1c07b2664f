#pragma once

#include "APIClient/Headers/RequestHeaders.h"
#include "Analytics/AnalyticsService.h"
#include "Auth/AuthState.h"
#include "Auth/AuthorizeParameters.h"
#include "Auth/LoginConnection.h"
#include "Auth/LoginModels.h"

#include "Platform/Combine/Combine.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/IdentityService/Credentials.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace protobuf_analytics_events::v1 {
// The analytics schema's types (VTRProtobuf/access.pb.h), declared here so that the session's
// interface names them without the schema's library: callers that pass a case include that header.
enum AccessLogoutType : int;
enum AccessLogoutActionLocation : int;
enum AccessLogoutReasonV2 : int;
class AccessFlowEntry;
} // namespace protobuf_analytics_events::v1

namespace vtr {

/// The arguments of a web login, in the order the session takes them.
struct LoginRequest {
    AuthSource source = AuthSource::authScreen;
    LoginConnection connection = LoginConnection::all();
    std::optional<std::string> loginHint;
    /// The logging identifier to adopt; a fresh one when absent.
    std::optional<platform::UUID> authSessionLoggingUUID;
    DeviceCheckCookie deviceCheckCookie = DeviceCheckCookie::cookie("");
    bool enableAutoRedirectOverride = false;
    bool enablePhoneLogin = false;
    bool enablePhoneSignup = false;
    bool enableNewPhoneUI = false;
    bool preferSocialToPasskey = false;
    std::function<bool()> checkIfCondensedRedirectionsEnabledForSignup = [] { return false; };
    std::function<bool()> checkIfCondensedRedirectionsEnabledForLogin = [] { return false; };
    /// Store the new credentials in this session (true) or only return them.
    bool shouldUpdateCurrentAuthSession = true;
    std::shared_ptr<const protobuf_analytics_events::v1::AccessFlowEntry> accessFlowEntryEvent;
};

/// An implementation of the signed-in session, which `Auth` forwards to. `Auth0Auth` is the one
/// over the identity service.
class AuthType {
public:
    using AuthStatePublisher =
        platform::combine::AnyPublisher<std::optional<AuthState>, platform::combine::Never>;
    using LogoutClosure = std::function<platform::Awaitable<void>()>;

    virtual ~AuthType() = default;

    /// The state, the current value first, each value delivered on the main queue. Any thread.
    virtual AuthStatePublisher authStatePublisher() const = 0;
    /// The authentication-session logging identifier as a UUID string. Any thread.
    virtual std::optional<std::string> authSessionLoggingID() const = 0;
    /// The user the session is bound to. Any thread.
    virtual std::optional<UserID> userID() const = 0;
    /// The stored credentials with at least 60 seconds left.
    virtual platform::Awaitable<platform::identity::Credentials> currentCredentials() = 0;
    /// Checks the credentials' user and stores them; publishes nothing.
    virtual platform::Awaitable<void> replaceTokens(platform::identity::Credentials credentials) = 0;
    virtual platform::Awaitable<bool> captureFirstLaunchSessionSnapshotIfPresent() = 0;
    /// Reads the stored token into the state and returns it as the usage method.
    virtual platform::Awaitable<AuthUsageMethod> usageMethod() = 0;
    virtual platform::Awaitable<LoginResult> login(LoginRequest request) = 0;
    /// Checks and stores new credentials, publishes them and reports a login success.
    virtual platform::Awaitable<Token>
    updateCredentials(platform::identity::Credentials credentials,
                      std::optional<AnalyticsProperties> analyticsProperties) = 0;
    /// Keeps the closure every logout awaits first. Any thread.
    virtual void setOnLogout(LogoutClosure closure) = 0;
    virtual platform::Awaitable<void>
    logOut(protobuf_analytics_events::v1::AccessLogoutType type,
           protobuf_analytics_events::v1::AccessLogoutActionLocation location,
           std::optional<protobuf_analytics_events::v1::AccessLogoutReasonV2> reasonV2,
           bool shouldTrackLogoutAction) = 0;
    /// The logout without a reason, tracked: a user-initiated one carries the reason its location
    /// implies.
    platform::Awaitable<void> logOut(protobuf_analytics_events::v1::AccessLogoutType type,
                                     protobuf_analytics_events::v1::AccessLogoutActionLocation location) {
        return logOut(type, location, std::nullopt, true);
    }
    /// Deletes the stored credentials and publishes `noToken`; never fails.
    virtual platform::Awaitable<void> reset() = 0;
    virtual platform::Awaitable<Token>
    forceRenewCredentials(protobuf_analytics_events::v1::AccessTokenRefreshTriggerType trigger) = 0;
    /// Hands a login redirect back to the web login. Main queue.
    virtual void handleRedirectDeepLink(const platform::URL& url) = 0;
};

} // namespace vtr
