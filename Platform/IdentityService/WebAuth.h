#pragma once

#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/URL.h"
#include "Platform/IdentityService/AuthenticationClient.h"
#include "Platform/IdentityService/Credentials.h"
#include "Platform/IdentityService/IdentityServiceErrors.h"
#include "Platform/IdentityService/IdentityServiceLogger.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class URLSession;
}

namespace platform::identity {

/// Proof Key for Code Exchange (RFC 7636), S256.
struct PKCE {
    /// A verifier of 43 characters from 32 random bytes.
    std::string verifier;
    /// BASE64URL(SHA-256(verifier)).
    std::string challenge;
    friend bool operator==(const PKCE&, const PKCE&) = default;

    static PKCE generate();
    static std::string challengeOf(const std::string& verifier);
};

/// 32 random bytes as base64url text: the `state` and `nonce` of an authorization.
std::string randomURLSafeText();

/// What shows the authorize page to the user. The page's end comes back to the web authorization
/// as the redirect handed to `WebAuth::resume`, or as the agent's completion with an error (the
/// user closed the page: `userCancelled`).
class WebAuthUserAgent {
public:
    virtual ~WebAuthUserAgent() = default;
    /// Shows the page.
    virtual void start() = 0;
    /// Closes the page when the authorization ends another way; the completion is not called after.
    virtual void cancel() = 0;
};

/// Nothing when the agent finished (the redirect came through `resume`), else why it failed.
using WebAuthCompletion = std::function<void(std::optional<WebAuthError>)>;
/// Makes the user agent of one authorization from its authorize URL and completion.
using WebAuthUserAgentFactory =
    std::function<std::shared_ptr<WebAuthUserAgent>(const URL& authorizeURL, WebAuthCompletion completion)>;

/// The default user agent: the user's browser, through the workspace's URL opener. The browser
/// comes back only through the redirect; an opener that cannot start fails the authorization as
/// `other` with the opener's error.
WebAuthUserAgentFactory systemBrowserUserAgent();

/// The web authorization: the code flow with PKCE S256 against the authorize page, then the code
/// exchange of the authentication client with its ID-token checks (docs/identity-protocol.md).
///
/// Each `start()` makes a fresh verifier, `state` and `nonce`, and registers a transaction that is
/// the process's one authorization in progress. The application hands every redirect it receives
/// to `resume(url)`, which accepts only the transaction's redirect URL (scheme, host and path
/// exactly) carrying its `state`, once. The protocol's own parameters (client, response type,
/// redirect, state, nonce, challenge) cannot be replaced by `parameters`.
class WebAuth {
public:
    WebAuth(std::string clientID, URL host, std::shared_ptr<URLSession> session);

    WebAuth& logging(std::shared_ptr<IdentityServiceLogger> logger);
    /// The issuer ID tokens must name: an origin, with or without its trailing slash.
    WebAuth& issuer(std::string issuer);
    WebAuth& provider(WebAuthUserAgentFactory factory);
    WebAuth& connection(std::string connection);
    /// The page to open; the host's "/authorize" when unset.
    WebAuth& authorizeURL(URL url);
    WebAuth& scope(std::string scope);
    WebAuth& audience(std::string audience);
    /// Merged into earlier ones; a later value of a key replaces an earlier one.
    WebAuth& parameters(std::map<std::string, std::string> parameters);
    WebAuth& redirectURL(URL url);
    /// The time ID-token expiries are compared with.
    WebAuth& clock(AuthenticationClient::Now now);

    /// Runs one authorization. Throws WebAuthError: `transactionActiveAlready` while another runs,
    /// `userCancelled` when the page was closed or `cancelInProgress()` ended it,
    /// `noAuthorizationCode` for a redirect without a code, `idTokenValidationFailed`, and `other`
    /// with the cause for a refused exchange or a failed agent. Cancelling the awaiting task ends
    /// the transaction as `userCancelled`. The authorization keeps its own copy of this client.
    Awaitable<Credentials> start() const { return run(*this); }

    /// Hands a redirect to the authorization in progress; true when it was taken.
    static bool resume(const URL& url);
    /// Ends the authorization in progress, if any, as `userCancelled`.
    static void cancelInProgress();

private:
    static Awaitable<Credentials> run(WebAuth client);

    std::string clientID_;
    URL host_;
    std::shared_ptr<URLSession> session_;
    std::shared_ptr<IdentityServiceLogger> logger_;
    std::optional<std::string> issuer_;
    WebAuthUserAgentFactory provider_;
    std::optional<std::string> connection_;
    std::optional<URL> authorizeURL_;
    std::optional<std::string> scope_;
    std::optional<std::string> audience_;
    std::map<std::string, std::string> parameters_;
    std::optional<URL> redirectURL_;
    AuthenticationClient::Now now_ = [] { return Date(); };
};

} // namespace platform::identity
