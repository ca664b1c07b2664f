#pragma once

#include "APICore/Identifiers.h"
#include "CoreToolbelt/Redacted.h"

#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/URL.h"
#include "Platform/URLLoading/URLRequest.h"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace protobuf_analytics_events::v1 {
// The analytics schema's enumeration (VTRProtobuf/access.pb.h), declared here so that the session
// seam names it without the schema's library: callers that pass a case include that header.
enum AccessTokenRefreshTriggerType : int;
} // namespace protobuf_analytics_events::v1

namespace vtr {

template <typename Value>
struct SettingKey;

/// The signed-in user's tokens. Each field is kept in `Redacted`, so descriptions and logs show
/// only the wrapped types; read and write them through `wrappedValue`. Not codable.
struct Token {
    Redacted<std::string> accessToken;
    Redacted<std::string> idToken;
    /// When the access token expires.
    Redacted<platform::Date> expiration;

    /// ("Authorization", "Bearer <access token>"): the access token as it is, unchecked.
    std::pair<std::string, std::string> authorizationHeader() const {
        return {"Authorization", "Bearer " + accessToken.wrappedValue};
    }
    /// "Token(accessToken: Redacted<String>, idToken: Redacted<String>, expiration: Redacted<Date>)".
    std::string description() const {
        return "Token(accessToken: " + accessToken.debugDescription() +
               ", idToken: " + idToken.debugDescription() + ", expiration: " + expiration.debugDescription() +
               ")";
    }
    std::string debugDescription() const { return description(); }

    friend bool operator==(const Token&, const Token&) = default;
    /// The access token, then the ID token, then the expiration.
    std::size_t hashValue() const { return platform::hashValues(accessToken, idToken, expiration); }
};

/// How a request authenticates: the one case `token`, carrying the signed-in user's token.
/// Equal when the tokens are.
class AuthUsageMethod {
public:
    static AuthUsageMethod token(Token token) { return AuthUsageMethod(std::move(token)); }

    /// The token of the `token` case.
    const Token& tokenValue() const { return token_; }

    friend bool operator==(const AuthUsageMethod&, const AuthUsageMethod&) = default;
    std::size_t hashValue() const { return token_.hashValue(); }

private:
    explicit AuthUsageMethod(Token token) : token_(std::move(token)) {}
    Token token_;
};

/// The signed-in session as the backend API client sees it: who is signed in, how requests
/// authenticate, and a forced renewal of the tokens. The session facade (`Auth`) implements it;
/// the API client reaches the session only through it.
class AuthUsageProviding {
public:
    virtual ~AuthUsageProviding() = default;
    /// The user the session is bound to; nothing for a session not bound to one.
    virtual std::optional<UserID> userID() const = 0;
    /// How the signed-in user's requests authenticate; throws when no usable token can be had.
    virtual platform::Awaitable<AuthUsageMethod> usageMethod() = 0;
    /// New tokens from the identity service now, whatever the stored ones' lifetime, naming what
    /// asked for them; throws the renewal's error.
    virtual platform::Awaitable<Token>
    forceRenewCredentials(protobuf_analytics_events::v1::AccessTokenRefreshTriggerType trigger) = 0;
};

/// The header helpers of every backend request.
struct Constants {
    Constants() = delete;

    /// The sign-in constants (Auth/AuthConstants.h).
    struct Auth;

    /// What the User-Agent is made of. On Linux the OS part is "Linux" and the kernel release's
    /// first three numbers (uname's release), so the form is
    /// "<name>/<version> (Linux 6.1.5; x86_64; build 42) Vesk/<version>".
    struct UserAgentParts {
        std::string name;
        /// The short version; "0.0.0" when absent or empty.
        std::optional<std::string> version;
        int osMajor = 0, osMinor = 0, osPatch = 0;
        /// uname's machine field.
        std::string machine;
        /// The bundle version; "0" when absent or empty.
        std::optional<std::string> buildNumber;
    };

    /// "<name>/<version> (Linux <major>.<minor>[.<patch> when 1 or more]; <machine>; build <build>)
    /// Vesk/<version>".
    static std::string userAgent(const UserAgentParts& parts);

    /// The parts of a process's User-Agent: the name is `mainBundle`'s Info.plist text
    /// "UserAgentName", else its "CFBundleDisplayName", else `processName`; the version and build
    /// are the bundle's as `BuildInfo` reads them; the system is `kernelRelease`'s first three
    /// numbers ("6.1.0-28-amd64" is 6.1.0) and `machine`.
    static UserAgentParts userAgentParts(const platform::Bundle& mainBundle, const std::string& processName,
                                         std::string_view kernelRelease, const std::string& machine);

    /// This process's User-Agent, made once on first use from the main bundle and uname.
    static const std::string& userAgent();

    /// The value of "X-Request-Client-Start": seconds since 1970 with exactly three decimals and a
    /// full stop as separator, whatever the user's locale.
    static std::string requestClientStart(double secondsSince1970);

    /// The common headers: "User-Agent", "VTR-Client-Type" "ios", "VTR-Device-Id", "VTR-Package-Name"
    /// (only with a bundle identifier) and "X-Request-Client-Start".
    static std::map<std::string, std::string> commonHeaders(const std::string& userAgent,
                                                            const std::string& deviceId,
                                                            const std::optional<std::string>& packageName,
                                                            double nowSecondsSince1970);

    /// The common headers of this process: its User-Agent, the shared device identifier, the main
    /// bundle's identifier and the current time.
    static std::map<std::string, std::string> commonHeaders();

    /// The setting "punchOutInfoToken" (standard user defaults, no default, reset on logout),
    /// which the embedding application writes and every request sends as "VTR-POI-Token".
    static const SettingKey<std::optional<std::string>>& punchOutInfoToken();

    /// Whether the bearer token may go with a request to `url`. Never to a URL that is not https;
    /// with `onlyIncludeAuthInInternalRequests` only to a URL that `isInternal` accepts. A refusal
    /// writes the warning "Attempted to sign a request to a non-internal URL: <url>" (without its
    /// user, password, query and fragment; "(unknown)" without a URL) on the API log.
    static bool shouldAuthenticate(const std::optional<platform::URL>& url,
                                   bool onlyIncludeAuthInInternalRequests,
                                   const std::function<bool(const platform::URL&)>& isInternal);

    /// The user's token from `auth`. A failure is logged as the warning "Unable to sign network
    /// request due to auth error" (with the request's templated path as "ios.api.request_path") and
    /// rethrown.
    static platform::Awaitable<Token> authenticationToken(const platform::URLRequest& request,
                                                          AuthUsageProviding& auth);

    /// `commonHeaders` with "Authorization" added when `shouldAuthenticate` allows it. The signing
    /// decision (and its warning) comes first; then the token: `oneTimeToken` when given, else the
    /// one `auth` gives, fetched also when the request goes unsigned, so that a failing `auth`
    /// fails the composition. The restriction to internal hosts is on unless the caller turns it off.
    static platform::Awaitable<std::map<std::string, std::string>> veltraCommonAuthenticatedHeaders(
        const platform::URLRequest& request, AuthUsageProviding& auth, std::optional<Token> oneTimeToken,
        std::map<std::string, std::string> commonHeaders,
        std::function<bool(const platform::URL&)> isInternal, bool onlyIncludeAuthInInternalRequests = true);
};

} // namespace vtr
