/*
 * Trades authorisation codes and refresh tokens for credentials at the identity service, and
 * checks the ID token that comes with them. codeExchange and renew each build a body for
 * tokenRequest, which posts it through send and returns credentials only after validateIDToken has
 * passed. That check fetches the service's key set through send too, so obtaining credentials
 * takes two requests. A status outside 200 to 299 becomes an AuthenticationError, a refused token
 * a WebAuthError. The coroutines take their arguments by value, as these must survive suspension.
 */
#include "Platform/IdentityService/AuthenticationClient.h"

#include "Platform/Coding/JSON.h"
#include "Platform/IdentityService/IdentityServiceErrors.h"
#include "Platform/IdentityService/JWT.h"
#include "Platform/URLLoading/URLSession.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace platform::identity {

namespace {

// A variable that is unset, empty, unparsable, without a host or not https counts as absent, so a
// plain http service cannot be configured through it.
std::optional<URL> httpsSetting(const char* variable) {
    const char* text = std::getenv(variable);
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    auto url = URL::fromString(text);
    if (!url || url->scheme() != "https" || url->host().empty())
        return std::nullopt;
    return url;
}

// Null both for a missing member and for one of another type. The result points into `object`,
// which must outlive it.
const std::string* textMember(const coding::Object& object, std::string_view key) {
    const auto* value = object.find(key);
    return value != nullptr ? value->getIf<std::string>() : nullptr;
}

std::optional<double> numberMember(const coding::Object& object, std::string_view key) {
    const auto* value = object.find(key);
    if (value == nullptr)
        return std::nullopt;
    if (const auto* i = value->getIf<std::int64_t>())
        return static_cast<double>(*i);
    if (const auto* u = value->getIf<std::uint64_t>())
        return static_cast<double>(*u);
    // NaN must not get through: comparisons with it are false, so an "exp" of NaN would never
    // count as expired.
    if (const auto* d = value->getIf<double>(); d != nullptr && std::isfinite(*d))
        return *d;
    return std::nullopt;
}

// Malformed JSON and values other than objects become an empty object, so callers meet them as
// missing members and not as parse errors.
coding::Object parsedObject(const Data& data) {
    try {
        auto value = coding::JSONDecoder().parse(
            std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
        if (value.isObject())
            return value.asObject();
    } catch (const std::exception&) {
    }
    return {};
}

// The token checks all end in this one error kind, so a caller cannot tell from it which check
// failed.
[[noreturn]] void refuseIDToken() {
    throw WebAuthError(WebAuthErrorKind::idTokenValidationFailed);
}

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

/// The RSA public key of a JWK ("kty" "RSA", "n" and "e" in base64url), or nothing.
KeyPtr rsaKey(const coding::Object& jwk) {
    const auto* kty = textMember(jwk, "kty");
    const auto* n = textMember(jwk, "n");
    const auto* e = textMember(jwk, "e");
    if (kty == nullptr || *kty != "RSA" || n == nullptr || e == nullptr)
        return nullptr;
    const auto modulus = base64URLDecoded(*n);
    const auto exponent = base64URLDecoded(*e);
    if (!modulus || !exponent || modulus->empty() || exponent->empty())
        return nullptr;
    // JWK numbers are unsigned big-endian bytes, the form BN_bin2bn reads. The builder refers to
    // both numbers without copying them, so they must live until OSSL_PARAM_BLD_to_param has run.
    std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(
        BN_bin2bn(modulus->data(), static_cast<int>(modulus->size()), nullptr), &BN_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> be(
        BN_bin2bn(exponent->data(), static_cast<int>(exponent->size()), nullptr), &BN_free);
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> builder(OSSL_PARAM_BLD_new(),
                                                                            &OSSL_PARAM_BLD_free);
    if (!bn || !be || !builder ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, bn.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, be.get()) != 1)
        return nullptr;
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(builder.get()),
                                                                   &OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return KeyPtr(key);
}

bool verifiesRS256(EVP_PKEY* key, std::string_view signedPart, const std::vector<std::uint8_t>& signature) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // For an RSA key OpenSSL defaults to PKCS#1 v1.5 padding, which with SHA-256 is what RS256
    // means. Failures may be 0 or negative, so only 1 counts as verified.
    return context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
           EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(signedPart.data()),
                            signedPart.size()) == 1;
}

/// The "aud" claim names `clientID`: as the text itself or as one of a list of texts.
bool audienceNames(const coding::Value* audience, const std::string& clientID) {
    if (audience == nullptr)
        return false;
    if (const auto* text = audience->getIf<std::string>())
        return *text == clientID;
    if (audience->kind() == coding::Value::Kind::array)
        for (const auto& entry : audience->asArray())
            if (const auto* text = entry.getIf<std::string>(); text != nullptr && *text == clientID)
                return true;
    return false;
}

/// The service's issuer text: its origin with a trailing slash.
std::string issuerOf(const URL& host) {
    auto text = host.absoluteString();
    // The search for the path starts after "://", whose own slashes would otherwise match. A URL
    // without a path only gains the final slash.
    const auto schemeEnd = text.find("://");
    const auto pathStart = schemeEnd == std::string::npos ? std::string::npos : text.find('/', schemeEnd + 3);
    if (pathStart != std::string::npos)
        text.resize(pathStart);
    return text + "/";
}

} // namespace

IdentityServiceSettings IdentityServiceSettings::fromEnvironment() {
    IdentityServiceSettings settings;
    settings.identityHost = httpsSetting("FERNE_IDENTITY_HOST_URL");
    if (const char* clientID = std::getenv("FERNE_IDENTITY_CLIENT_ID");
        clientID != nullptr && *clientID != '\0')
        settings.clientID = clientID;
    // Only letters, digits, dots and hyphens pass. A value with a port, a slash or a space is
    // ignored as a whole, not trimmed, and the field keeps its initial value.
    if (const char* host = std::getenv("FERNE_IDENTITY_CALLBACK_HOST");
        host != nullptr && *host != '\0' &&
        std::string_view(host).find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") == std::string_view::npos)
        settings.callbackHost = host;
    settings.apiOrigin = httpsSetting("FERNE_API_HOST_URL");
    return settings;
}

AuthenticationClient::AuthenticationClient(std::string clientID, URL host,
                                           std::shared_ptr<URLSession> session, Now now)
    : clientID_(std::move(clientID)), host_(std::move(host)), session_(std::move(session)),
      now_(std::move(now)) {}

// `path` must begin with a slash: its first character is dropped because issuerOf already ends in
// one. Throws if the joined text is not a valid URL.
URLRequest AuthenticationClient::request(const char* path, const std::string& method,
                                         const Headers& headers) const {
    // The host's origin and the endpoint's path: a path the host URL may carry is not kept.
    URLRequest request(URL::fromString(issuerOf(host_) + std::string(path).substr(1)).value());
    request.httpMethod = method;
    for (const auto& [name, value] : headers)
        request.setValue(value, name);
    // Set after the caller's headers, so it replaces any "Accept" among them.
    request.setValue("application/json", "Accept");
    return request;
}

Awaitable<Data> AuthenticationClient::send(URLRequest request) const {
    if (logger_)
        logger_->trace(request, session_.get());
    auto [data, response] = co_await session_->data(std::move(request));
    // Traced before the status is judged, so that failed answers are logged as well.
    if (logger_)
        logger_->trace(*response, data.empty() ? std::nullopt : std::optional<Data>(data));
    const auto* http = dynamic_cast<const HTTPURLResponse*>(response.get());
    // A response that is not HTTP counts as status 0 and so fails the range test.
    const int status = http != nullptr ? http->statusCode() : 0;
    if (status < 200 || status > 299)
        throw AuthenticationError(status, parsedObject(data));
    co_return data;
}

Awaitable<Credentials> AuthenticationClient::codeExchange(std::string code, std::string codeVerifier,
                                                          std::string redirectURI, std::string nonce,
                                                          Headers headers) const {
    coding::Object body{{"grant_type", "authorization_code"},
                        {"client_id", clientID_},
                        {"code", std::move(code)},
                        {"code_verifier", std::move(codeVerifier)},
                        {"redirect_uri", std::move(redirectURI)}};
    // Passing the nonce makes validateIDToken demand the same value in the token. There is no
    // earlier refresh token to fall back on.
    co_return co_await tokenRequest(std::move(body), std::move(headers), std::move(nonce), std::nullopt);
}

Awaitable<Credentials> AuthenticationClient::renew(std::string refreshToken, std::optional<std::string> scope,
                                                   Headers headers) const {
    // The refresh token is copied into the body, not moved, because it is handed on below as the
    // fallback for an answer without a new one.
    coding::Object body{
        {"grant_type", "refresh_token"}, {"client_id", clientID_}, {"refresh_token", refreshToken}};
    if (scope)
        body.set("scope", *scope);
    co_return co_await tokenRequest(std::move(body), std::move(headers), std::nullopt,
                                    std::move(refreshToken));
}

Awaitable<void> AuthenticationClient::revoke(std::string refreshToken, Headers headers) const {
    auto revocation = request(revocationPath, "POST", headers);
    revocation.setValue("application/json", "Content-Type");
    const auto text = coding::JSONEncoder::write(
        coding::Object{{"client_id", clientID_}, {"token", std::move(refreshToken)}}, {});
    revocation.httpBody = Data(text.begin(), text.end());
    // The answer's body is dropped; a failure shows only as the exception from send.
    co_await send(std::move(revocation));
}

Awaitable<Credentials>
AuthenticationClient::tokenRequest(coding::Object body, Headers headers, std::optional<std::string> nonce,
                                   std::optional<std::string> previousRefreshToken) const {
    auto token = request(tokenPath, "POST", headers);
    token.setValue("application/json", "Content-Type");
    const auto text = coding::JSONEncoder::write(body, {});
    token.httpBody = Data(text.begin(), text.end());
    // Held in a local because the pointers taken below lead into it.
    const auto answer = parsedObject(co_await send(std::move(token)));

    const auto* accessToken = textMember(answer, "access_token");
    const auto* tokenType = textMember(answer, "token_type");
    const auto* idToken = textMember(answer, "id_token");
    const auto expiresIn = numberMember(answer, "expires_in");
    // All four members are required, and one of the wrong type counts as missing. send has already
    // accepted the status, so the error carries a fixed 200 and a code of its own.
    if (accessToken == nullptr || tokenType == nullptr || idToken == nullptr || !expiresIn)
        throw AuthenticationError(200, coding::Object{{"error", "invalid_response"}});
    // Throws on refusal, so no part of the answer reaches the caller before the ID token has been
    // accepted.
    co_await validateIDToken(*idToken, std::move(nonce));

    // The lifetime becomes a point in time: with the clock at 1000 and "expires_in" 3600, the
    // credentials expire at 4600.
    Credentials credentials{.accessToken = *accessToken,
                            .tokenType = *tokenType,
                            .idToken = *idToken,
                            .refreshToken = std::move(previousRefreshToken),
                            .expiresAt =
                                Date::fromTimeIntervalSince1970(now_().timeIntervalSince1970() + *expiresIn)};
    // A new refresh token replaces the previous one. Without it, renew returns the token it was
    // given and codeExchange returns none.
    if (const auto* refreshToken = textMember(answer, "refresh_token"))
        credentials.refreshToken = *refreshToken;
    if (const auto* scope = textMember(answer, "scope"))
        credentials.scope = *scope;
    if (const auto* recoveryCode = textMember(answer, "recovery_code"))
        credentials.recoveryCode = *recoveryCode;
    co_return credentials;
}

// Checks the algorithm, signature, issuer, audience, expiry and nonce in this order, so the claims
// are judged only once the signature over them has verified. Returning normally is the sign of
// success; every failed check throws.
Awaitable<void> AuthenticationClient::validateIDToken(std::string idToken,
                                                      std::optional<std::string> nonce) const {
    std::optional<JWT> token;
    try {
        token = JWT::decode(idToken);
    } catch (const JWTDecodeError&) {
        refuseIDToken();
    }
    const auto* algorithm = textMember(token->header(), "alg");
    // The client fixes the algorithm and the token has no say in it: a header that names "none" or
    // an HMAC is refused before any key is fetched.
    if (algorithm == nullptr || *algorithm != "RS256")
        refuseIDToken();
    const auto* keyID = textMember(token->header(), "kid");

    // Fetched anew for each token. An error status here surfaces as the AuthenticationError from
    // send, not as a refused token.
    const auto keySet = parsedObject(co_await send(request(keySetPath, "GET", {})));
    const auto* keys = keySet.find("keys");
    // In "aaa.bbb.ccc" the last dot is at 7: "ccc" is the signature, and it covers "aaa.bbb" in
    // its encoded form, so the text is verified as received and not rebuilt from decoded parts.
    const auto lastDot = idToken.rfind('.');
    const auto signature = base64URLDecoded(std::string_view(idToken).substr(lastDot + 1));
    bool verified = false;
    if (keys != nullptr && keys->kind() == coding::Value::Kind::array && signature)
        for (const auto& entry : keys->asArray()) {
            const auto* jwk = entry.getIf<coding::Object>();
            if (jwk == nullptr)
                continue;
            // Without a "kid" in the token every key of the set is tried.
            const auto* entryID = textMember(*jwk, "kid");
            if (keyID != nullptr && (entryID == nullptr || *entryID != *keyID))
                continue;
            // A key that cannot be built or does not verify only moves the loop on, so one
            // unusable entry does not spoil the set.
            if (auto key = rsaKey(*jwk);
                key && verifiesRS256(key.get(), std::string_view(idToken).substr(0, lastDot), *signature)) {
                verified = true;
                break;
            }
        }
    if (!verified)
        refuseIDToken();

    const auto withoutSlash = [](std::string text) {
        if (!text.empty() && text.back() == '/')
            text.pop_back();
        return text;
    };
    const auto* issuer = textMember(token->body(), "iss");
    // The expected issuer is issuer_ when set, else the host's origin. One trailing slash is
    // dropped on both sides, so a difference in that alone does not refuse the token.
    if (issuer == nullptr || withoutSlash(*issuer) != withoutSlash(issuer_.value_or(issuerOf(host_))))
        refuseIDToken();
    if (!audienceNames(token->claim("aud"), clientID_))
        refuseIDToken();
    const auto expiry = numberMember(token->body(), "exp");
    const double leeway = static_cast<double>(idTokenLeeway.count());
    // With "exp" 1000 and a leeway of 60, the token is accepted up to and including 1060. A token
    // without a numeric "exp" is refused.
    if (!expiry || *expiry + leeway < now_().timeIntervalSince1970())
        refuseIDToken();
    // renew passes no nonce and skips this check; when one is given, a token without the claim is
    // refused just like one with another value.
    if (nonce) {
        const auto* claimed = textMember(token->body(), "nonce");
        if (claimed == nullptr || *claimed != *nonce)
            refuseIDToken();
    }
}

} // namespace platform::identity
