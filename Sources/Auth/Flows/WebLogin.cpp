// The web login of the session: the authorize request, the login events and records, and how a
// failure is told apart from the user's cancellation.

#include "Auth/Flows/WebLogin.h"

#include "Analytics/Analytics.h"
#include "Auth/Auth0Auth.h"
#include "Auth/AuthConstants.h"
#include "Auth/AuthLog.h"
#include "Auth/CredentialsStorage.h"
#include "Auth/JWTClaims.h"
#include "VTRIntune/IntuneManaging.h"

#include "Platform/Foundation/Locale.h"
#include "Platform/IdentityService/IdentityServiceErrors.h"
#include "Platform/IdentityService/JWT.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <regex>

namespace vtr {

namespace events = protobuf_analytics_events::v1;
using platform::identity::Credentials;
using platform::identity::WebAuthError;
using platform::identity::WebAuthErrorKind;

namespace {

constexpr const char* kFile = "Auth/Auth0Auth";
constexpr const char* kLogin =
    "login(source:connection:loginHint:authSessionLoggingUUID:deviceCheckCookie:enableAutoRedirectOverride:"
    "enablePhoneLogin:enablePhoneSignup:enableNewPhoneUI:preferSocialToPasskey:"
    "checkIfCondensedRedirectionsEnabledForSignup:checkIfCondensedRedirectionsEnabledForLogin:"
    "shouldUpdateCurrentAuthSession:accessFlowEntryEvent:)";

const char* boolText(bool value) {
    return value ? "true" : "false";
}

std::string sourceName(AuthSource source) {
    return std::string(platform::coding::rawValue(source));
}

/// The last non-empty piece of a region identifier split at "_".
std::optional<std::string> countryCode(const std::string& region) {
    // Pieces are cut at each "_" and a later one replaces an earlier one: "zh_Hant_TW" gives "zh",
    // "Hant", then "TW", which is returned. Empty pieces are skipped, so "US_" still gives "US",
    // and an empty identifier gives nothing.
    std::optional<std::string> last;
    std::size_t start = 0;
    while (start <= region.size()) {
        const auto end = std::min(region.find('_', start), region.size());
        if (end > start)
            last = region.substr(start, end - start);
        // At the last piece `end` is the size, so `start` becomes size + 1 and the loop ends;
        // without the clamp by `std::min`, npos + 1 would wrap to 0 and start over.
        start = end + 1;
    }
    return last;
}

/// The refusal of a login the web pages do not serve.
platform::GenericError unsupportedConnection(const LoginConnection& connection) {
    return platform::GenericError("Auth.LoginConnection", 1,
                                  "The connection " + connection.reportingName() + " has no web login");
}

} // namespace

events::AccessFlowConnectionType accessFlowConnectionType(const LoginConnection& connection) {
    // The switch has no default, so a compiler can warn about a new kind that is not mapped here.
    // The return after it covers a value outside the enumerators.
    switch (connection.kind()) {
    case LoginConnection::Kind::apple:
        return events::ACCESS_FLOW_CONNECTION_TYPE_APPLE;
    case LoginConnection::Kind::google:
        return events::ACCESS_FLOW_CONNECTION_TYPE_GOOGLE;
    case LoginConnection::Kind::microsoft:
        return events::ACCESS_FLOW_CONNECTION_TYPE_MICROSOFT;
    case LoginConnection::Kind::sso:
        return events::ACCESS_FLOW_CONNECTION_TYPE_SSO;
    case LoginConnection::Kind::auth0:
    case LoginConnection::Kind::accountCreation:
    case LoginConnection::Kind::all:
    case LoginConnection::Kind::unifiedAuth:
        return events::ACCESS_FLOW_CONNECTION_TYPE_PASSWORD;
    }
    return events::ACCESS_FLOW_CONNECTION_TYPE_PASSWORD;
}

// The error is rethrown to find its type, so `error` must hold an exception; rethrowing a null
// pointer is undefined.
LoginErrorDescription describeLoginError(const std::exception_ptr& error,
                                         const std::vector<std::string>& appleMailDomains) {
    LoginErrorDescription description;
    try {
        std::rethrow_exception(error);
    } catch (const WebAuthError& webAuthError) {
        description.code = webAuthErrorCode(webAuthError);
        description.domain = webAuthError.domain();
        description.message = webAuthError.debugDescription();
    } catch (...) {
        const LoggedError bridged(error);
        description.code = std::to_string(bridged.code());
        description.domain = bridged.domain();
        description.message = bridged.description();
    }
    // Built once, at the first call, since compiling a regex is costly. The search matches
    // anywhere in the message and needs a non-space character on both sides of the "@", so a lone
    // "@" between spaces does not count.
    static const std::regex address(R"(\S+@\S+)", std::regex::icase);
    description.includesEmail = std::regex_search(description.message, address);
    std::string lower = description.message;
    // The parameter is `unsigned char` because `tolower` is undefined for negative values, which
    // the bytes of non-ASCII text are where `char` is signed. Only the message is lowered, so the
    // domains passed in have to be lower-case to match.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    description.includesAppleProxyEmail =
        std::any_of(appleMailDomains.begin(), appleMailDomains.end(), [&](const std::string& domain) {
            // An empty domain is passed over, since it would reduce the search to a bare "@" and
            // match nearly every message with an address.
            return !domain.empty() && lower.find("@" + domain) != std::string::npos;
        });
    return description;
}

std::vector<std::string> Auth0Auth::appleMailDomainsFromEnvironment() {
    const auto setting = [](const char* name, const char* fallback) {
        // A variable that is set but empty counts as unset and yields the fallback. The text is
        // copied at once, because the pointer from `getenv` may not survive later changes to the
        // environment.
        const char* value = std::getenv(name);
        return std::string(value && *value ? value : fallback);
    };
    return {setting("FERNE_APPLE_RELAY_MAIL_DOMAIN", "privaterelay.appleid.com"),
            setting("FERNE_APPLE_ICLOUD_MAIL_DOMAIN", "icloud.com")};
}

// An absent flow or connection type leaves its field unset in the event, so unknown is not
// reported as one of the real values. The logging ID is the one `login` stored, so this belongs
// after that step.
void Auth0Auth::trackFlowSuccess(std::optional<events::AccessFlowType> flowType,
                                 std::optional<events::AccessFlowConnectionType> connectionType) const {
    events::AccessFlowSuccess success;
    success.set_auth_session_logging_id(*authSessionLoggingID());
    if (flowType)
        success.set_flow_type(*flowType);
    if (connectionType)
        success.set_connection_type(*connectionType);
    Analytics::track(success, {}, authCallSite(kFile, "trackFlowSuccess(flowType:connectionType:)"));
}

// Runs one login from its first event to its result. `completeLogin` does the work; a failure it
// throws is kept and given to `failLogin`, which records it and throws what the caller sees.
platform::Awaitable<LoginResult> Auth0Auth::login(LoginRequest request) {
    const auto loggingID = request.authSessionLoggingUUID.value_or(platform::UUID());
    // Stored before anything else, since `authorize` and `trackFlowSuccess` read the ID back from
    // here instead of getting it as an argument. It ties the entry event, the authorize request
    // and the success event together.
    authSessionLoggingIDStorage_.withLock([&](platform::UUID& id) { id = loggingID; });
    if (request.accessFlowEntryEvent) {
        // Works on a copy, so the request stays as the caller made it. The logging ID and
        // connection are overwritten, whatever the caller put in them.
        auto entry = *request.accessFlowEntryEvent;
        entry.set_auth_session_logging_id(loggingID.uuidString());
        entry.set_connection(accessFlowConnectionType(request.connection));
        Analytics::track(entry, {}, authCallSite(kFile, kLogin));
    }
    track(AuthEvent(AuthEvent::Case::loginAttempt),
          {{"connection", request.connection.reportingName()}, {"source", sourceName(request.source)}});

    // The failure is carried out of the handler in a pointer because `co_await` is not allowed
    // inside a catch block, and `failLogin` is a coroutine.
    std::exception_ptr failure;
    std::optional<LoginResult> result;
    if (request.connection.kind() == LoginConnection::Kind::apple) {
        // The hosted pages have no Apple sign-in here; the native one is not a web login.
        failure = std::make_exception_ptr(
            AuthError::webAuthFailed(std::make_exception_ptr(unsupportedConnection(request.connection))));
    } else {
        // Each check is called just for its own kind: the signup check for `accountCreation`, the
        // login check for `all`. Every other kind goes without condensed redirections and calls
        // neither.
        const bool condensed = request.connection.kind() == LoginConnection::Kind::accountCreation
                                   ? request.checkIfCondensedRedirectionsEnabledForSignup()
                               : request.connection.kind() == LoginConnection::Kind::all
                                   ? request.checkIfCondensedRedirectionsEnabledForLogin()
                                   : false;
        try {
            result = co_await completeLogin(request, condensed);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Every path through `failLogin` throws, so the line after it is reached only when `result`
    // holds a value. A path that returned normally would make `*result` undefined.
    if (failure)
        co_await failLogin(failure, request);
    co_return std::move(*result);
}

// Gets the credentials, reads the access token for reporting, then stores or just reports them.
// The token's claims feed analytics alone: a token that cannot be read does not fail the login.
// What `authorize` or `updateCredentials` throws goes to the handler in `login`.
platform::Awaitable<LoginResult> Auth0Auth::completeLogin(const LoginRequest& request,
                                                          bool useCondensedRedirections) {
    auto credentials = co_await authorize(request, useCondensedRedirections);

    std::optional<events::AccessFlowType> flowType;
    std::optional<std::string> authedConnection;
    try {
        const auto token = platform::identity::JWT::decode(credentials.accessToken);
        flowType =
            jwtclaims::isSignup(token) ? events::ACCESS_FLOW_TYPE_SIGNUP : events::ACCESS_FLOW_TYPE_LOGIN;
        authedConnection = jwtclaims::loginConnection(token);
    } catch (const std::exception&) {
        // An access token that does not decode leaves both unknown.
    }
    // The type comes from the connection the token names, not from the one requested, as the user
    // may pick another on the page. A name `fromTokenConnection` does not know leaves the type
    // unset, while "authed_connection" still reports its text.
    std::optional<events::AccessFlowConnectionType> connectionType;
    if (authedConnection)
        if (auto named = LoginConnection::fromTokenConnection(*authedConnection))
            connectionType = accessFlowConnectionType(*named);

    AnalyticsProperties properties{{"connection", request.connection.reportingName()},
                                   {"source", sourceName(request.source)},
                                   {"authed_connection", authedConnection.value_or("unknown")},
                                   {"enableAutoRedirectOverride", request.enableAutoRedirectOverride},
                                   {"enablePhoneLogin", request.enablePhoneLogin}};
    // When the session is to be updated, the properties go along to `updateCredentials` and no
    // success event is tracked here. Otherwise this branch tracks it itself, marked as leaving the
    // current session alone.
    if (request.shouldUpdateCurrentAuthSession) {
        co_await updateCredentials(credentials, std::move(properties));
    } else {
        properties.insert_or_assign("update_current_session", false);
        track(AuthEvent(AuthEvent::Case::loginSuccess), std::move(properties));
    }
    // Comes after the update, so credentials that could not be taken over are not counted as a
    // successful flow.
    trackFlowSuccess(flowType, connectionType);
    // The credentials are moved from here, so this has to stay the last use of them.
    co_return LoginResult{std::make_shared<const Credentials>(std::move(credentials)), std::nullopt};
}

platform::Awaitable<Credentials> Auth0Auth::authorize(LoginRequest request, bool useCondensedRedirections) {
    // The closure owns the request, so the work does not depend on the caller's copy, and it
    // reaches the object through the `self` that `isolated` passes in.
    auto authorizing = [request = std::move(request),
                        useCondensedRedirections](Auth0Auth& self) -> platform::Awaitable<Credentials> {
        const auto& settings = self.environment_.settings;
        // Checked before `cancelInProgress`, so a missing configuration fails this login without
        // disturbing one already under way. The error is not a `WebAuthError`, so `failLogin`
        // rethrows it as it is.
        if (!settings.identityHost)
            throw platform::GenericError("Auth.Configuration", 1,
                                         "No identity service is configured (FERNE_IDENTITY_HOST_URL)");
        const auto& host = *settings.identityHost;
        // These are the base parameters; the assignments that follow replace an entry of the same
        // name.
        auto parameters = makeAuthorizeParameters(request.deviceCheckCookie, *self.authSessionLoggingID(),
                                                  useCondensedRedirections);
        addAppVersionParameters(parameters);
        parameters["prompt"] = "login";
        if (request.connection.kind() == LoginConnection::Kind::accountCreation)
            parameters["screen_hint"] = "signup";
        else if (request.connection.kind() == LoginConnection::Kind::unifiedAuth)
            parameters["screen_hint"] = "login_or_signup";
        if (request.loginHint)
            parameters["login_hint"] = *request.loginHint;

        // Has to come before this login's client starts; later, it could cancel the very login
        // being made.
        platform::identity::WebAuth::cancelInProgress();
        platform::identity::WebAuth client(settings.clientID, host, resolvedURLSession());
        client.logging(std::make_shared<Auth0Logger>()).clock(self.environment_.now);
        const auto hostText = host.absoluteString();
        // The issuer is given without a trailing slash, so a host text ending in "host/" becomes
        // "host". An issuer is compared as exact text, where the slash would make a difference.
        // `back()` needs a text that is not empty.
        client.issuer(hostText.back() == '/' ? hostText.substr(0, hostText.size() - 1) : hostText);
        if (self.webAuthProvider_)
            client.provider(*self.webAuthProvider_);
        if (auto name = request.connection.identityConnectionName())
            client.connection(*name);
        if (request.connection.kind() == LoginConnection::Kind::sso)
            parameters["connection_provider"] = "2";
        // `substr(1)` drops the first character of `authorizePath`, so that constant has to keep
        // its leading separator.
        client.authorizeURL(host.appendingPath(std::string(authorizePath).substr(1)));
        // Either phone option allows phone login and sends the country code, but only the signup
        // option allows phone signup. With signup on and login off, both "ext-login-allow-phone"
        // and "ext-signup-allow-phone" are sent.
        const bool phone = request.enablePhoneLogin || request.enablePhoneSignup;
        if (request.enableAutoRedirectOverride)
            parameters["ext-vtr-auto-redirect"] = "true";
        if (phone)
            parameters["ext-login-allow-phone"] = "true";
        if (request.enablePhoneSignup)
            parameters["ext-signup-allow-phone"] = "true";
        if (request.preferSocialToPasskey)
            parameters["social_over_passkey"] = "true";
        if (request.enableNewPhoneUI)
            parameters["ext-use-new-phone-ui"] = "true";
        // The country is a hint: without a region, or with one that yields no piece, the parameter
        // is left out and the login goes on.
        if (phone)
            if (auto region = platform::Locale::current().region())
                if (auto code = countryCode(*region))
                    parameters["country_code"] = *code;
        // In OpenID Connect a maximum age of 0 asks for a fresh sign-in, so a login kept apart
        // from the current session does not reuse an earlier one.
        if (!request.shouldUpdateCurrentAuthSession)
            parameters["max_age"] = "0";
        client.scope(Constants::Auth::scopes());
        if (settings.apiOrigin)
            client.audience(settings.apiOrigin->absoluteString() + "/v1");
        // Moves the parameters away, so each addition has to be made above this line.
        client.parameters(std::move(parameters)).redirectURL(self.redirectURL());
        co_return co_await client.start();
    };
    co_return co_await isolated<Credentials>(std::move(authorizing));
}

// Sorts the failure in order: web-authorization errors, then a native Apple cancellation, then an
// Intune cancellation, then all the rest. A cancellation is recorded as such and thrown as
// `userCancelled`; anything else is recorded as a login failure. `failure` must not be null.
platform::Awaitable<void> Auth0Auth::failLogin(std::exception_ptr failure, const LoginRequest& request) {
    try {
        std::rethrow_exception(failure);
    } catch (const WebAuthError& error) {
        // Both throws in this handler leave the function: the `catch (...)` beside it does not
        // catch them. It only lets errors of other types go on to the checks below.
        if (error.kind() == WebAuthErrorKind::userCancelled) {
            recordLoginUserCancellationError(failure, request.connection, request.source, false);
            throw AuthError(AuthError::Case::userCancelled);
        }
        // The original error is recorded before it is turned into the `AuthError` the caller gets,
        // so the report keeps its own code and domain.
        recordLoginError(failure, request);
        throw authError(error);
    } catch (...) {
    }
    // A Microsoft login that fails here must not leave the state waiting for a token. Only a state
    // still resolving is reset; one that has settled is kept. This comes before the cancellation
    // checks, so it applies to a cancelled login too.
    if (request.connection.kind() == LoginConnection::Kind::microsoft) {
        auto settling = [](Auth0Auth& self) -> platform::Awaitable<void> {
            const auto state = self.authState();
            if (state && state->isResolvingToken())
                self.updateAuthState(AuthState::noToken());
            co_return;
        };
        co_await isolated<void>(std::move(settling));
    }
    const LoggedError bridged(failure);
    // This pair of domain and code is treated as the user closing the native Apple sheet, hence
    // the true flag. The domain is compared too, since another domain may use the same number.
    if (bridged.domain() == "ASAuthorizationErrorDomain" && bridged.code() == 1001) {
        recordLoginUserCancellationError(failure, request.connection, request.source, true);
        throw AuthError(AuthError::Case::userCancelled);
    }
    // Rethrown a second time to tell an `IntuneError` by its type. One of another kind leaves the
    // handler normally and is recorded as a failure below.
    try {
        std::rethrow_exception(failure);
    } catch (const IntuneError& error) {
        if (error.kind() == IntuneError::Case::userCancelled) {
            recordLoginUserCancellationError(failure, request.connection, request.source, false);
            throw AuthError(AuthError::Case::userCancelled);
        }
    } catch (...) {
    }
    recordLoginError(failure, request);
    // Unlike a web-authorization error, this one reaches the caller with its type unchanged.
    std::rethrow_exception(failure);
}

void Auth0Auth::recordLoginUserCancellationError(const std::exception_ptr& error,
                                                 const LoginConnection& connection, AuthSource source,
                                                 bool isNativeAppleSignIn) const {
    track(AuthEvent(AuthEvent::Case::loginCancelled), {{"connection", connection.reportingName()},
                                                       {"source", sourceName(source)},
                                                       {"native_apple_signin", isNativeAppleSignIn}});
    // Logged as information rather than as an error, since a user who backs out is not a fault.
    authLog().info(
        "User cancelled out of the login flow (connection:" + connection.reportingName() +
            ", native_apple_signin:" + boolText(isNativeAppleSignIn) + ")",
        {.error = LoggedError(error)},
        authCallSite(kFile, "recordLoginUserCancellationError(_:connection:source:isNativeAppleSignIn:)"));
}

void Auth0Auth::recordLoginError(const std::exception_ptr& error, const LoginRequest& request) const {
    const auto description = describeLoginError(error, environment_.appleMailDomains);
    // The event carries the code, the domain and the two address flags, but not the message they
    // were derived from. A message containing "@icloud.com" after a name sets both flags when that
    // domain is in the list.
    track(AuthEvent(AuthEvent::Case::loginFailure),
          {{"connection", request.connection.reportingName()},
           {"source", sourceName(request.source)},
           {"code", description.code},
           {"domain", description.domain},
           {"includes_email", description.includesEmail},
           {"includes_apple_proxy_email", description.includesAppleProxyEmail},
           {"enableAutoRedirectOverride", request.enableAutoRedirectOverride},
           {"enablePhoneLogin", request.enablePhoneLogin}});
    authLog().error(
        "Login failure (connection:" + request.connection.reportingName() +
            ") (enableAutoRedirectOverride:" + boolText(request.enableAutoRedirectOverride) +
            ") (enablePhoneLogin:" + boolText(request.enablePhoneLogin) + ")",
        {.error = LoggedError(error),
         .attributes = Attributes{{"includes_email", description.includesEmail},
                                  {"includes_apple_proxy_email", description.includesAppleProxyEmail}}},
        authCallSite(kFile,
                     "recordLoginError(_:enableAutoRedirectOverride:enablePhoneLogin:connection:source:)"));
}

} // namespace vtr
