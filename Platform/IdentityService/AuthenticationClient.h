#pragma once

#include "Platform/Coding/Value.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/URL.h"
#include "Platform/IdentityService/Credentials.h"
#include "Platform/IdentityService/IdentityServiceLogger.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class URLSession;
}

namespace platform::identity {

/// Where the identity service is and who the app is to it, read from the environment like the API
/// host: `FERNE_IDENTITY_HOST_URL` (an https URL; its scheme, host and port are kept),
/// `FERNE_IDENTITY_CLIENT_ID` (the app's public client identifier, `defaultClientID` when unset),
/// `FERNE_IDENTITY_CALLBACK_HOST` (the host of the redirect URL; a host name, else absent) and
/// `FERNE_API_HOST_URL` (the API's origin, the audience of access tokens). A host that is unset or
/// not https is absent: there is no built-in endpoint.
struct IdentityServiceSettings {
    static constexpr const char* defaultClientID = "app_Qm7TzWc2Lp9XaVn4Dk8GhJs3";

    std::optional<URL> identityHost;
    std::string clientID = defaultClientID;
    std::optional<std::string> callbackHost;
    std::optional<URL> apiOrigin;

    static IdentityServiceSettings fromEnvironment();
};

/// The identity service's token endpoints (docs/identity-protocol.md) on a given URL session:
/// code exchange and refresh at "/oauth/token", revocation at "/oauth/revoke". Every ID token
/// the service hands out is checked before credentials are returned: its RS256 signature against
/// the key set at "/.well-known/jwks.json" fetched over the same session, its issuer, its
/// audience (the client identifier), its expiry with `idTokenLeeway`, and on a code exchange the
/// nonce of the authorization; a token that fails any check is a WebAuthError
/// (idTokenValidationFailed) and no credentials are returned.
///
/// An answer outside 200-299 is an AuthenticationError with its status and the body's JSON
/// object; transport failures are thrown as they come. Requests and responses are traced only
/// through the logger, which gets the request and the response objects and decides what of them
/// to record.
class AuthenticationClient {
public:
    /// Extra header fields of one request.
    using Headers = std::map<std::string, std::string>;
    /// The time ID-token expiries are compared with.
    using Now = std::function<Date()>;

    static constexpr std::chrono::seconds idTokenLeeway{60};
    static constexpr const char* tokenPath = "/oauth/token";
    static constexpr const char* revocationPath = "/oauth/revoke";
    static constexpr const char* keySetPath = "/.well-known/jwks.json";

    AuthenticationClient(
        std::string clientID, URL host, std::shared_ptr<URLSession> session, Now now = [] { return Date(); });

    const std::string& clientID() const { return clientID_; }
    const URL& host() const { return host_; }
    void setLogger(std::shared_ptr<IdentityServiceLogger> logger) { logger_ = std::move(logger); }
    /// The issuer ID tokens must name, in place of the host's origin; a trailing slash on either
    /// side makes no difference.
    void setIssuer(std::optional<std::string> issuer) { issuer_ = std::move(issuer); }

    /// Trades an authorization code and its PKCE verifier for credentials; the ID token must
    /// carry `nonce`.
    Awaitable<Credentials> codeExchange(std::string code, std::string codeVerifier, std::string redirectURI,
                                        std::string nonce, Headers headers = {}) const;
    /// New credentials for a refresh token. The service rotates refresh tokens: the answer's
    /// refresh token replaces the one sent, which keeps it when the answer has none.
    Awaitable<Credentials> renew(std::string refreshToken, std::optional<std::string> scope = std::nullopt,
                                 Headers headers = {}) const;
    /// Revokes a refresh token.
    Awaitable<void> revoke(std::string refreshToken, Headers headers = {}) const;

private:
    URLRequest request(const char* path, const std::string& method, const Headers& headers) const;
    Awaitable<Data> send(URLRequest request) const;
    Awaitable<Credentials> tokenRequest(coding::Object body, Headers headers,
                                        std::optional<std::string> nonce,
                                        std::optional<std::string> previousRefreshToken) const;
    Awaitable<void> validateIDToken(std::string idToken, std::optional<std::string> nonce) const;

    std::string clientID_;
    URL host_;
    std::shared_ptr<URLSession> session_;
    Now now_;
    std::shared_ptr<IdentityServiceLogger> logger_;
    std::optional<std::string> issuer_;
};

} // namespace platform::identity
