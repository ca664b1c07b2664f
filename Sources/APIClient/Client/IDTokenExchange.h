#pragma once

#include "Platform/Coding/Codable.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/URL.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vtr {

/// The body of the token-exchange grant at the identity service's "/oauth/token": another of the
/// maker's apps' ID token traded for credentials of this app. Keys go out in snake_case.
struct IDTokenExchangeRequest {
    static constexpr const char* tokenExchangeGrantType = "urn:ietf:params:oauth:grant-type:token-exchange";
    static constexpr const char* idTokenType = "urn:authapi:id-token";

    std::string grantType = tokenExchangeGrantType;
    /// The app's client identifier at the identity service, the one the web login uses.
    std::string clientId;
    std::string subjectTokenType = idTokenType;
    /// The source app's ID token, as it was stored. A secret: nothing writes it down.
    std::string subjectToken;
    std::string scope;

    static auto codingFields() {
        using platform::coding::field;
        return platform::coding::fields(field("grantType", &IDTokenExchangeRequest::grantType),
                                        field("clientId", &IDTokenExchangeRequest::clientId),
                                        field("subjectTokenType", &IDTokenExchangeRequest::subjectTokenType),
                                        field("subjectToken", &IDTokenExchangeRequest::subjectToken),
                                        field("scope", &IDTokenExchangeRequest::scope));
    }
};

/// The answer of the token-exchange grant; other keys are ignored, a missing required key or a
/// value of another type fails the decoding.
struct IDTokenExchangeResponse {
    std::string accessToken;
    std::string tokenType;
    /// Seconds until the access token expires.
    std::int64_t expiresIn = 0;
    std::string idToken;
    std::optional<std::string> refreshToken;

    static auto codingFields() {
        using platform::coding::field;
        return platform::coding::fields(field("accessToken", &IDTokenExchangeResponse::accessToken),
                                        field("tokenType", &IDTokenExchangeResponse::tokenType),
                                        field("expiresIn", &IDTokenExchangeResponse::expiresIn),
                                        field("idToken", &IDTokenExchangeResponse::idToken),
                                        field("refreshToken", &IDTokenExchangeResponse::refreshToken));
    }
};

/// Who sends the token-exchange grant; `LoggedOutAPI` does.
class IDTokenExchangeServiceAPI {
public:
    virtual ~IDTokenExchangeServiceAPI() = default;
    virtual platform::Awaitable<IDTokenExchangeResponse> exchangeIDToken(IDTokenExchangeRequest request,
                                                                         platform::URL url) = 0;
};

} // namespace vtr
