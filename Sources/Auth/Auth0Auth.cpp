/*
 * Keeps one user slot's credentials and turns each read of them into a published state. Operations
 * enter through isolated(), which moves them to the session's queue, so the lazily built clients
 * and the signed-out mark need no lock. Writes go through store(), which checks the user first;
 * reads go through token(), which asks the credentials manager, maps its errors and calls
 * updateAuthState(). Writing therefore does not publish by itself: updateCredentials() follows its
 * write with token(), and replaceTokens() leaves that to its caller.
 */
#include "Auth/Auth0Auth.h"

#include "APIClient/Pinning/CertificatePinningURLSession.h"
#include "Analytics/Analytics.h"
#include "AppGroupSharedData/AppGroupSharedData.h"
#include "Auth/Auth.h"
#include "Auth/AuthConstants.h"
#include "Auth/AuthError.h"
#include "Auth/AuthLog.h"
#include "Auth/CredentialsStorage.h"
#include "VTRIntune/IntuneManaging.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/IdentityService/IdentityServiceErrors.h"

#include <chrono>

namespace vtr {

using platform::identity::Credentials;
using platform::identity::CredentialsManagerError;
using platform::identity::CredentialsManagerErrorKind;

namespace {

constexpr const char* kFile = "Auth/Auth0Auth";
// token() and currentCredentials() both pass this value, so they agree on when a stored access
// token is too close to expiry to be handed out.
constexpr std::chrono::seconds kMinimumLifetime{60};

// Only these three fields reach the published state and the callers of token(); whatever else the
// credentials hold stays behind.
Token tokenOf(const Credentials& credentials) {
    return Token{credentials.accessToken, credentials.idToken, credentials.expiresAt};
}

/// Throws missingUserID or mismatchedUserID unless the access token names `expected`.
void checkUserOf(const std::optional<UserID>& expected, const Credentials& credentials) {
    // A session made without a user accepts credentials of any user.
    if (!expected)
        return;
    const auto identity = accessTokenIdentity(credentials);
    // An access token whose identity cannot be read and one that names no user give the same
    // error; a mismatch is reported only when there are two identifiers to compare.
    if (!identity || !identity->userID)
        throw AuthError(AuthError::Case::missingUserID);
    if (*identity->userID != expected->rawValue)
        throw AuthError::mismatchedUserID(*expected, UserID(*identity->userID));
}

// A function-local static is built on first use, so it does not depend on the initialization order
// of other files. Every session in the process shares this slot.
platform::Locked<std::shared_ptr<platform::URLSession>>& urlSessionSlot() {
    static platform::Locked<std::shared_ptr<platform::URLSession>> slot;
    return slot;
}

} // namespace

std::shared_ptr<Auth0Auth> Auth0Auth::make(std::optional<UserID> userID,
                                           std::optional<std::string> credentialsStoreKey,
                                           bool allowsAutoTokenRefreshing, Environment environment) {
    // An explicit key wins even for a bound session. The key is built before userID is moved into
    // the constructor below; with user "u1" and no explicit key it is "UserAccessTokenKey.u1".
    std::string key = credentialsStoreKey ? *credentialsStoreKey
                      : userID            ? std::string(credentialsStoreKeyPrefix) + "." + userID->rawValue
                                          : std::string(credentialsStoreKeyPrefix);
    // Later code dereferences the storage without a null check, so the default has to be filled in
    // here.
    if (!environment.storage)
        environment.storage =
            std::make_shared<ErrorReportingCredentialsStorage>(ErrorReportingCredentialsStorage::shared());
    return std::shared_ptr<Auth0Auth>(
        new Auth0Auth(std::move(userID), std::move(key), allowsAutoTokenRefreshing, std::move(environment)));
}

Auth0Auth::Auth0Auth(std::optional<UserID> userID, std::string credentialsStoreKey,
                     bool allowsAutoTokenRefreshing, Environment environment)
    : userID_(std::move(userID)), allowsAutoTokenRefreshing_(allowsAutoTokenRefreshing),
      authSessionLoggingIDStorage_(platform::UUID()), credentialsStoreKey_(std::move(credentialsStoreKey)),
      environment_(std::move(environment)) {}

AuthType::AuthStatePublisher Auth0Auth::authStatePublisher() const {
    return authState_.projectedValue().eraseToAnyPublisher();
}

std::optional<std::string> Auth0Auth::authSessionLoggingID() const {
    return authSessionLoggingIDStorage_.load().uuidString();
}

// Affects only clients built afterwards. A session whose authentication() has already run keeps
// the URL session it was given.
void Auth0Auth::useURLSession(std::shared_ptr<platform::URLSession> session) {
    urlSessionSlot().withLock(
        [&](std::shared_ptr<platform::URLSession>& slot) { slot = std::move(session); });
}

std::shared_ptr<platform::URLSession> Auth0Auth::resolvedURLSession() {
    if (auto session = urlSessionSlot().load())
        return session;
    // The tree has no shared session without pins: an unconfigured slot still gets the pinned one.
    authLog().assertionFailure("URL Session should be configured prior to using this type", {}, false,
                               authCallSite(kFile, "resolvedURLSession()"));
    return certificatePinningURLSession();
}

// Call on the session's queue, since the cached pointer has no lock. It is assigned last, so a
// missing host throws and leaves nothing half built.
std::shared_ptr<const platform::identity::AuthenticationClient> Auth0Auth::authentication() {
    if (!authentication_) {
        const auto& settings = environment_.settings;
        if (!settings.identityHost)
            throw platform::GenericError("Auth.Configuration", 1,
                                         "No identity service is configured (FERNE_IDENTITY_HOST_URL)");
        auto client = std::make_shared<platform::identity::AuthenticationClient>(
            settings.clientID, *settings.identityHost, resolvedURLSession(), environment_.now);
        // The logger is set through the local pointer because authentication_ points to a const
        // client.
        client->setLogger(std::make_shared<Auth0Logger>());
        authentication_ = std::move(client);
    }
    return authentication_;
}

// The first call fixes the store key, the storage and the renewal policy for the life of the
// session. The check on renewed credentials captures a copy of the user and not the session, so
// the manager neither keeps the session alive nor refers back to it.
std::shared_ptr<platform::identity::CredentialsManager> Auth0Auth::credentialsManager() {
    if (!credentialsManager_)
        credentialsManager_ = platform::identity::CredentialsManager::make(
            authentication(), credentialsStoreKey_, environment_.storage, allowsAutoTokenRefreshing_,
            environment_.now, [user = userID_](const Credentials& renewed) { checkUserOf(user, renewed); });
    return credentialsManager_;
}

void Auth0Auth::checkUser(const Credentials& credentials) const {
    checkUserOf(userID_, credentials);
}

void Auth0Auth::store(const Credentials& credentials) {
    // Checking comes before writing, so credentials of another user leave the stored entry and the
    // signed-out mark as they were.
    checkUser(credentials);
    if (!environment_.storage->setEntry(credentials.archivedData(), credentialsStoreKey_))
        throw AuthError(AuthError::Case::couldNotSaveCredentials);
    // Reached only after a successful write. Clearing the mark earlier would let token() use old
    // credentials that a failed deletion left behind.
    signedOut_ = false;
}

void Auth0Auth::deleteStoredCredentials() {
    // A successful deletion also clears the mark, because no leftover credentials remain to be
    // guarded against; later reads can go to the store again.
    if (environment_.storage->deleteEntry(credentialsStoreKey_))
        signedOut_ = false;
    else
        signedOut_ = true;
}

void Auth0Auth::updateAuthState(AuthState state) {
    // The comparison and the write below are separate steps, and running on the queue keeps
    // another update from coming between them.
    queue_.preconditionIsCurrent();
    const auto current = authState_.wrappedValue();
    // The first state is published whatever it is; after that, an equal state is skipped and
    // subscribers are not woken for it.
    if (!current || *current != state)
        authState_.setWrappedValue(std::move(state));
}

void Auth0Auth::track(AuthEvent event, AnalyticsProperties properties) const {
    // Replaces a value the caller may have put under this key. The optional can be dereferenced
    // because the identifier exists from construction on.
    properties.insert_or_assign("auth_session_logging_id", *authSessionLoggingID());
    Analytics::track(event, AnalyticsTrackOptions{.properties = std::move(properties)},
                     authCallSite(kFile, "track(_:properties:)"));
}

void Auth0Auth::useProvider(platform::identity::WebAuthUserAgentFactory provider) {
    platform::Task<void>::spawn(
        queue_,
        [self = shared_from_this(), provider = std::move(provider)]() mutable -> platform::Awaitable<void> {
            self->webAuthProvider_ = std::move(provider);
            co_return;
        });
}

platform::Awaitable<Credentials> Auth0Auth::currentCredentials() {
    return isolated<Credentials>([](Auth0Auth& self) -> platform::Awaitable<Credentials> {
        if (self.signedOut_) {
            self.deleteStoredCredentials();
            // Thrown even if the retried deletion has just succeeded: the credentials were meant
            // to be gone, so the caller sees an empty store either way.
            throw CredentialsManagerError(CredentialsManagerErrorKind::noCredentials);
        }
        co_return co_await self.credentialsManager()->credentials(std::nullopt, kMinimumLifetime);
    });
}

platform::Awaitable<void> Auth0Auth::replaceTokens(Credentials credentials) {
    return isolated<void>(
        [credentials = std::move(credentials)](Auth0Auth& self) -> platform::Awaitable<void> {
            // No state is published here. Subscribers see the new token only after a later token()
            // call, which Auth::replaceTokens() makes through usageMethod().
            self.store(credentials);
            co_return;
        });
}

platform::Awaitable<bool> Auth0Auth::captureFirstLaunchSessionSnapshotIfPresent() {
    return isolated<bool>([](Auth0Auth&) -> platform::Awaitable<bool> {
        // The snapshot's keychain group is made as the hook does elsewhere; nothing is captured here.
        [[maybe_unused]] const auto keychain = AppGroupSharedData::makeKeychain("auth", false);
        co_return false;
    });
}

platform::Awaitable<Token> Auth0Auth::token() {
    return isolated<Token>([](Auth0Auth& self) -> platform::Awaitable<Token> {
        if (self.signedOut_) {
            // The keychain kept credentials a reset meant to remove: try again, never use them.
            self.deleteStoredCredentials();
            self.updateAuthState(AuthState::noToken());
            throw AuthError(AuthError::Case::noValidCredentialsFound);
        }
        std::exception_ptr failure;
        std::optional<Credentials> credentials;
        try {
            credentials = co_await self.credentialsManager()->credentials(std::nullopt, kMinimumLifetime);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // The saved exception is thrown again only to read its kind. Anything other than a
            // CredentialsManagerError leaves kind empty and goes on to the caller unlogged, with
            // the state unchanged.
            std::optional<CredentialsManagerErrorKind> kind;
            try {
                std::rethrow_exception(failure);
            } catch (const CredentialsManagerError& error) {
                kind = error.kind();
            } catch (...) {
            }
            if (!kind)
                std::rethrow_exception(failure);
            log(failure, authCallSite(kFile, "token()"));
            // An empty store is the one kind translated into an AuthError; the other kinds reach
            // the caller as the store's own error.
            if (*kind == CredentialsManagerErrorKind::noCredentials) {
                self.updateAuthState(AuthState::noToken());
                throw AuthError(AuthError::Case::noValidCredentialsFound);
            }
            // Publishes noToken but neither deletes the credentials nor sets the mark, so a later
            // token() call can try the store again. Kinds not named here leave the current state
            // in place.
            if (*kind == CredentialsManagerErrorKind::renewFailed ||
                *kind == CredentialsManagerErrorKind::storeFailed)
                self.updateAuthState(AuthState::noToken());
            std::rethrow_exception(failure);
        }
        auto token = tokenOf(*credentials);
        self.updateAuthState(AuthState::token(token));
        co_return token;
    });
}

platform::Awaitable<AuthUsageMethod> Auth0Auth::usageMethod() {
    // Needs no isolated() of its own, because token() moves to the queue and nothing else here
    // touches the session's state.
    auto token = co_await this->token();
    co_return AuthUsageMethod::token(std::move(token));
}

platform::Awaitable<Token>
Auth0Auth::updateCredentials(Credentials credentials,
                             std::optional<AnalyticsProperties> analyticsProperties) {
    // Named, not temporaries: g++ 12 destroys capturing lambda temporaries of a co_await twice.
    auto storing = [credentials = std::move(credentials)](Auth0Auth& self) -> platform::Awaitable<void> {
        self.store(credentials);
        co_return;
    };
    // The write and the read-back are two separate turns on the queue, so another operation may
    // run between them. The returned token is what the store gives back, not a direct copy of the
    // argument.
    co_await isolated<void>(std::move(storing));
    auto token = co_await this->token();
    auto properties = analyticsProperties.value_or(AnalyticsProperties{});
    properties.insert_or_assign("update_current_session", true);
    // Sent only once the credentials are stored and read back; a failure in either step leaves
    // before this line. It runs outside isolated(), which is fine because track() may be called
    // from any thread.
    track(AuthEvent(AuthEvent::Case::loginSuccess), std::move(properties));
    co_return token;
}

platform::URL Auth0Auth::redirectURL() const {
    const auto& settings = environment_.settings;
    // A configured callback host takes precedence, and the identity service's host is the
    // fallback.
    const std::string host = settings.callbackHost   ? *settings.callbackHost
                             : settings.identityHost ? settings.identityHost->host()
                                                     : "";
    return *platform::URL::fromString(std::string(redirectScheme) + "://" + host + redirectPath);
}

void Auth0Auth::setOnLogout(LogoutClosure closure) {
    // Holds one closure, so a later call replaces the earlier one; Auth::make() installs the one
    // that runs the logout tasks.
    onLogoutPerform_.withLock([&](LogoutClosure& slot) { slot = std::move(closure); });
}

platform::Awaitable<void> Auth0Auth::reset() {
    return isolated<void>([](Auth0Auth& self) -> platform::Awaitable<void> {
        // Unlike logOut(), this does not run the logout closure, send events or revoke the refresh
        // token. noToken is published even when the deletion fails, and the mark then keeps later
        // reads from using what remained.
        self.deleteStoredCredentials();
        self.updateAuthState(AuthState::noToken());
        co_return;
    });
}

void Auth0Auth::handleRedirectDeepLink(const platform::URL& url) {
    auto manager = Container::intuneManager()()->value();
    // A redirect the manager accepts stops here, so the web authorization never sees it. Without a
    // manager, or when it declines, the URL goes on to WebAuth.
    if (manager && manager->handleRedirect(url, std::nullopt, std::nullopt,
                                           IntuneRedirectCallbackOrigin::authenticationRedirectDeepLink))
        return;
    authLog().info("Received redirect deep link; forwarding it to the web authorization", {},
                   authCallSite(kFile, "handleRedirectDeepLink(_:)"));
    platform::identity::WebAuth::resume(url);
}

} // namespace vtr
