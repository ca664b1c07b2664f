#pragma once

// A local identity service for tests: HTTPS on 127.0.0.1 with the flag servers' PKI (so
// `pinnedFlagSession` reaches it), speaking docs/identity-protocol.md. Its authorize page answers
// 302 to the redirect with a code and the state (or an error), and it hands out codes bound
// to a PKCE challenge and a nonce, exchanges them once for signed ID tokens and rotating refresh
// tokens, answers a reused refresh token with 401 {"error":{"code":"refresh_token_reused"}},
// trades an ID token it signed for new credentials (the token-exchange grant), revokes, publishes
// its RSA key set, records every request, can hold token answers back or script them, and can be
// stopped while its clients still point at it.
//
//     testsupport::IdentityServer server;
//     const auto code = server.issueCode(challengeOf(verifier), "nonce-1");
//     platform::identity::AuthenticationClient client(server.clientID(), server.host(), session);
//     ... client.codeExchange(code, verifier, redirect, "nonce-1")
//     server.requests("/oauth/token");

#include "FlagServer.h"
#include "RequestLog.h"
#include "TestCertificates.h"
#include "TestTLS.h"

#include "Platform/Coding/JSON.h"
#include "Platform/Coding/Value.h"
#include "Platform/Foundation/URL.h"
#include "Platform/IdentityService/JWT.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

/// The S256 challenge of a PKCE verifier.
inline std::string pkceChallengeOf(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return platform::identity::base64URLEncoded(std::span<const std::uint8_t>(digest, sizeof digest));
}

/// What the ID tokens the server signs say; unset fields take the server's own values.
struct IDTokenScript {
    std::optional<std::string> issuer;
    std::optional<std::string> audience;
    std::optional<std::string> nonce;
    /// Seconds from now until the token expires (an hour by default).
    long long expiresIn = 3600;
    /// Signs with a key outside the published key set.
    bool signWithOtherKey = false;
};

class IdentityServer {
public:
    using Request = RecordedRequest;

    explicit IdentityServer(std::string clientID = "test-client")
        : clientID_(std::move(clientID)), key_(makeKey(KeyKind::rsa2048)),
          otherKey_(makeKey(KeyKind::rsa2048)),
          https_(flagServerPKI().leaf,
                 {flagServerPKI().intermediate.certificate, flagServerPKI().root.certificate}) {
        https_.server().Post("/oauth/token",
                             [this](const httplib::Request& request, httplib::Response& response) {
                                 const auto recorded = record(request);
                                 std::unique_lock lock(mutex_);
                                 held_.wait(lock, [this] { return !holdTokenAnswers_ || stopping_; });
                                 answerToken(recorded, response);
                             });
        https_.server().Get("/api/accounts/authorize",
                            [this](const httplib::Request& request, httplib::Response& response) {
                                const auto recorded = record(request);
                                std::lock_guard lock(mutex_);
                                answerAuthorize(recorded, response);
                            });
        https_.server().Post("/oauth/revoke",
                             [this](const httplib::Request& request, httplib::Response& response) {
                                 const auto recorded = record(request);
                                 std::lock_guard lock(mutex_);
                                 if (recorded.field("client_id") != clientID_) {
                                     fail(response, 401, "invalid_client");
                                     return;
                                 }
                                 revoked_.insert(recorded.field("token"));
                                 response.set_content("{}", "application/json");
                             });
        https_.server().Get(
            "/.well-known/jwks.json", [this](const httplib::Request& request, httplib::Response& response) {
                record(request);
                response.set_content(platform::coding::JSONEncoder::write(keySet(), {}), "application/json");
            });
        https_.start();
    }
    ~IdentityServer() { stop(); }

    /// Stops answering: later requests fail to connect. Held answers are let go first.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        held_.notify_all();
        https_.stop();
    }

    const std::string& clientID() const { return clientID_; }
    /// "https://localhost:<port>".
    platform::URL host() const { return *platform::URL::fromString(https_.url("")); }
    /// The issuer of the server's ID tokens.
    std::string issuer() const { return https_.url("/"); }

    /// A new authorization code for the S256 `challenge`, whose ID token carries `nonce`.
    std::string issueCode(const std::string& challenge, const std::string& nonce,
                          const std::string& subject = "user-1") {
        std::lock_guard lock(mutex_);
        const auto code = "code-" + std::to_string(++serial_);
        codes_[code] = {challenge, nonce, subject};
        return code;
    }
    /// A refresh token the server accepts once, as if a sign-in had issued it.
    std::string issueRefreshToken(const std::string& subject = "user-1") {
        std::lock_guard lock(mutex_);
        const auto token = "refresh-" + std::to_string(++serial_);
        refreshTokens_[token] = subject;
        return token;
    }
    /// An ID token the server signed for `subject`, as another of the maker's apps keeps it; the
    /// token-exchange grant takes it once.
    std::string issueIDToken(const std::string& subject = "user-1") {
        std::lock_guard lock(mutex_);
        auto token = idToken(subject, std::nullopt);
        exchangeableIDTokens_[token] = subject;
        return token;
    }
    /// The next token request (after being recorded) gets `status` and `body` instead of the
    /// grant's answer; answers queue in order.
    void scriptTokenAnswer(int status, std::string body) {
        std::lock_guard lock(mutex_);
        scriptedTokenAnswers_.push_back({status, std::move(body)});
    }
    /// The user later authorizations sign in ("user-1" by default).
    void setAuthorizingSubject(std::string subject) {
        std::lock_guard lock(mutex_);
        authorizingSubject_ = std::move(subject);
    }
    /// While on, the authorize page redirects with error=access_denied instead of a code.
    void refuseAuthorizations(bool refuse) {
        std::lock_guard lock(mutex_);
        refuseAuthorizations_ = refuse;
    }
    /// Later access tokens are JWTs naming their user under "<origin>/auth" {"user_id": ...}, the
    /// claim the session reads with the API origin `origin`; opaque texts otherwise.
    void setAccessTokenClaimOrigin(std::string origin) {
        std::lock_guard lock(mutex_);
        claimOrigin_ = std::move(origin);
    }
    /// Later ID tokens follow `script`.
    void setIDTokenScript(IDTokenScript script) {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }
    /// Seconds until later access tokens expire (3600 by default).
    void setAccessTokenLifetime(long long seconds) {
        std::lock_guard lock(mutex_);
        accessTokenLifetime_ = seconds;
    }
    /// While on, token requests are recorded and then held without an answer.
    void holdTokenAnswers(bool hold) {
        {
            std::lock_guard lock(mutex_);
            holdTokenAnswers_ = hold;
        }
        held_.notify_all();
    }
    /// Whether `token` was revoked.
    bool isRevoked(const std::string& token) const {
        std::lock_guard lock(mutex_);
        return revoked_.contains(token);
    }

    /// Requests to `path` in arrival order.
    std::vector<Request> requests(const std::string& path) const { return log_.requests(path); }
    /// Every request, in arrival order.
    std::vector<Request> allRequests() const { return log_.all(); }
    /// Waits until `count` requests to `path` arrived; false after the tests' patience.
    bool waitForRequests(const std::string& path, std::size_t count) const {
        return log_.waitFor(path, count);
    }

private:
    struct PendingCode {
        std::string challenge;
        std::string nonce;
        std::string subject;
    };

    static void fail(httplib::Response& response, int status, const std::string& code) {
        response.status = status;
        response.set_content(
            platform::coding::JSONEncoder::write(
                platform::coding::Object{{"error", platform::coding::Object{{"code", code}}}}, {}),
            "application/json");
    }

    // Called with the mutex held.
    void answerAuthorize(const Request& request, httplib::Response& response) {
        const auto query = [&](const char* name) {
            const auto found = request.query.find(name);
            return found != request.query.end() ? found->second : std::string();
        };
        const auto redirect = query("redirect_uri");
        if (query("client_id") != clientID_ || query("response_type") != "code" ||
            query("code_challenge_method") != "S256" || query("code_challenge").empty() || redirect.empty())
            return fail(response, 400, "invalid_request");
        std::string location = redirect + "?state=" + httplib::detail::encode_query_param(query("state"));
        if (refuseAuthorizations_) {
            location += "&error=access_denied";
        } else {
            const auto code = "code-" + std::to_string(++serial_);
            codes_[code] = {query("code_challenge"), query("nonce"), authorizingSubject_};
            location += "&code=" + code;
        }
        response.status = 302;
        response.set_header("Location", location);
    }

    // Called with the mutex held.
    void answerToken(const Request& request, httplib::Response& response) {
        if (!scriptedTokenAnswers_.empty()) {
            const auto [status, body] = scriptedTokenAnswers_.front();
            scriptedTokenAnswers_.erase(scriptedTokenAnswers_.begin());
            response.status = status;
            response.set_content(body, "application/json");
            return;
        }
        if (request.field("client_id") != clientID_)
            return fail(response, 401, "invalid_client");
        std::string subject;
        std::optional<std::string> nonce;
        const auto grant = request.field("grant_type");
        if (grant == "authorization_code") {
            auto found = codes_.find(request.field("code"));
            if (found == codes_.end())
                return fail(response, 400, "invalid_grant");
            const auto pending = found->second;
            codes_.erase(found); // a code is good for one exchange, right or wrong
            if (pkceChallengeOf(request.field("code_verifier")) != pending.challenge)
                return fail(response, 400, "invalid_grant");
            subject = pending.subject;
            nonce = pending.nonce;
        } else if (grant == "refresh_token") {
            const auto sent = request.field("refresh_token");
            if (usedRefreshTokens_.contains(sent))
                return fail(response, 401, "refresh_token_reused");
            auto found = refreshTokens_.find(sent);
            if (found == refreshTokens_.end() || revoked_.contains(sent))
                return fail(response, 400, "invalid_grant");
            subject = found->second;
            refreshTokens_.erase(found);
            usedRefreshTokens_.insert(sent);
        } else if (grant == "urn:ietf:params:oauth:grant-type:token-exchange") {
            auto found = exchangeableIDTokens_.find(request.field("subject_token"));
            if (request.field("subject_token_type") != "urn:authapi:id-token" ||
                found == exchangeableIDTokens_.end())
                return fail(response, 400, "invalid_grant");
            subject = found->second;
            exchangeableIDTokens_.erase(found);
        } else {
            return fail(response, 400, "unsupported_grant_type");
        }
        const auto refreshToken = "refresh-" + std::to_string(++serial_);
        refreshTokens_[refreshToken] = subject;
        platform::coding::Object answer{{"access_token", accessToken(subject)},
                                        {"token_type", "Bearer"},
                                        {"id_token", idToken(subject, nonce)},
                                        {"refresh_token", refreshToken},
                                        {"expires_in", accessTokenLifetime_}};
        response.set_content(platform::coding::JSONEncoder::write(answer, {}), "application/json");
    }

    std::string accessToken(const std::string& subject) {
        const auto serial = "access-" + std::to_string(++serial_);
        if (claimOrigin_.empty())
            return serial;
        platform::coding::Object body{
            {"sub", "auth0|" + subject},
            {"jti", serial},
            {claimOrigin_ + "/auth", platform::coding::Object{{"user_id", subject}}}};
        const auto part = [](const platform::coding::Object& object) {
            const auto text = platform::coding::JSONEncoder::write(object, {});
            return platform::identity::base64URLEncoded(std::span<const std::uint8_t>(
                reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        };
        const auto signedPart =
            part(platform::coding::Object{{"alg", "RS256"}, {"typ", "JWT"}}) + "." + part(body);
        return signedPart + "." + sign(key_.get(), signedPart);
    }

    std::string idToken(const std::string& subject, const std::optional<std::string>& nonce) const {
        platform::coding::Object header{{"alg", "RS256"}, {"typ", "JWT"}, {"kid", "key-1"}};
        platform::coding::Object body{
            {"iss", script_.issuer.value_or(issuer())},
            {"aud", script_.audience.value_or(clientID_)},
            {"sub", subject},
            {"iat", static_cast<long long>(std::time(nullptr))},
            {"exp", static_cast<long long>(std::time(nullptr)) + script_.expiresIn}};
        if (script_.nonce || nonce)
            body.set("nonce", script_.nonce.value_or(nonce.value_or("")));
        const auto part = [](const platform::coding::Object& object) {
            const auto text = platform::coding::JSONEncoder::write(object, {});
            return platform::identity::base64URLEncoded(std::span<const std::uint8_t>(
                reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        };
        const auto signedPart = part(header) + "." + part(body);
        return signedPart + "." + sign(script_.signWithOtherKey ? otherKey_.get() : key_.get(), signedPart);
    }

    static std::string sign(EVP_PKEY* key, const std::string& text) {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        std::size_t length = 0;
        EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key);
        EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size());
        std::vector<std::uint8_t> signature(length);
        EVP_DigestSign(context.get(), signature.data(), &length,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size());
        signature.resize(length);
        return platform::identity::base64URLEncoded(signature);
    }

    platform::coding::Object keySet() const {
        const auto member = [this](const char* name) {
            BIGNUM* number = nullptr;
            EVP_PKEY_get_bn_param(key_.get(), name, &number);
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(BN_num_bytes(number)));
            BN_bn2bin(number, bytes.data());
            BN_free(number);
            return platform::identity::base64URLEncoded(bytes);
        };
        platform::coding::Object key{{"kty", "RSA"},
                                     {"kid", "key-1"},
                                     {"use", "sig"},
                                     {"alg", "RS256"},
                                     {"n", member(OSSL_PKEY_PARAM_RSA_N)},
                                     {"e", member(OSSL_PKEY_PARAM_RSA_E)}};
        return platform::coding::Object{{"keys", platform::coding::Array{std::move(key)}}};
    }

    Request record(const httplib::Request& request) { return log_.record(request); }

    const std::string clientID_;
    const KeyPtr key_;
    const KeyPtr otherKey_;
    TestHTTPSServer https_;
    RequestLog log_;
    mutable std::mutex mutex_;
    std::condition_variable held_;
    std::map<std::string, PendingCode> codes_;
    std::map<std::string, std::string> refreshTokens_;
    std::set<std::string> usedRefreshTokens_;
    std::set<std::string> revoked_;
    std::map<std::string, std::string> exchangeableIDTokens_;
    std::vector<std::pair<int, std::string>> scriptedTokenAnswers_;
    IDTokenScript script_;
    long long accessTokenLifetime_ = 3600;
    std::string authorizingSubject_ = "user-1";
    std::string claimOrigin_;
    bool refuseAuthorizations_ = false;
    bool holdTokenAnswers_ = false;
    bool stopping_ = false;
    unsigned serial_ = 0;
};

} // namespace testsupport
