// The authentication client and the credentials store against the local identity service, through the pinned
// session the broker uses: code exchange with PKCE, rotating refresh, revocation, the ID-token checks, and
// the records the logger adapter writes of that traffic, which hold none of the secrets.

#include "Tests/Auth/AuthTestSupport.h"
#include "Tests/Support/IdentityServer.h"
#include "Tests/Support/PinnedFlagSession.h"
#include "Tests/Support/RunTogether.h"
#include "Tests/Support/ScopedEnvironment.h"
#include "Tests/Support/TemporaryDirectory.h"

#include "Auth/AuthLog.h"
#include "Auth/CredentialsStorage.h"

#include "Platform/Container/Container.h"
#include "Platform/IdentityService/AuthenticationClient.h"
#include "Platform/IdentityService/CredentialsManager.h"
#include "Platform/IdentityService/IdentityServiceErrors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using platform::identity::AuthenticationClient;
using platform::identity::AuthenticationError;
using platform::identity::Credentials;
using platform::identity::CredentialsManager;
using platform::identity::CredentialsManagerError;
using platform::identity::CredentialsManagerErrorKind;
using platform::identity::IdentityServiceSettings;
using platform::identity::WebAuthError;
using platform::identity::WebAuthErrorKind;

namespace {

constexpr const char* kRedirect = "com.veltra.ferne://callback";
// With 52 characters it lies within the 43 to 128 allowed for a PKCE verifier. Its readable marker
// makes it easy to recognise in a failure message.
constexpr const char* kVerifier = "VERIFIER-SECRET-0123456789abcdefghijklmnopqrstuvwxyz";

// Gives each test its own server, pinned session and clock. The order of the members matters: the
// session is built from the path of `directory`, so the directory has to be declared before it,
// and members are destroyed in reverse order.
class IdentityClientTest : public ::testing::Test {
protected:
    // The recorder is shared by the whole process, and tests here compare complete record lists,
    // so records of an earlier test have to go first.
    void SetUp() override { vtr::testhooks::programRecorder()->clear(); }
    // Closes the session's connections before the server stops.
    void TearDown() override { platform::Container::shared().reset(); }

    AuthenticationClient client(std::string clientID = "test-client") {
        // The clock reads the fixture's `now` at each call instead of real time, which makes
        // expiry dates exact. It holds `this`, so a client must not be used after its fixture is
        // gone.
        AuthenticationClient made(std::move(clientID), server.host(), session, [this] { return now; });
        // This adapter is what writes the client's traffic to the log "auth0" that the tests read
        // back.
        made.setLogger(std::make_shared<vtr::Auth0Logger>());
        return made;
    }

    /// What `body` throws as `E`, failing the test when it returns or throws something else.
    template <typename E, typename F>
    std::optional<E> failure(F body) {
        // The handler for `E` has to stand before the general one, which would otherwise also take
        // an `E` derived from `std::exception`. Both wrong outcomes record a failure and fall
        // through to the empty result, so callers use ASSERT_TRUE before they look into the error.
        try {
            authtest::blocking(std::move(body));
            ADD_FAILURE() << "no error";
        } catch (const E& error) {
            return error;
        } catch (const std::exception& other) {
            ADD_FAILURE() << "another error: " << other.what();
        }
        return std::nullopt;
    }

    Credentials exchange(const std::string& code, const std::string& nonce = "nonce-1",
                         AuthenticationClient::Headers headers = {}) {
        // The client is a local captured by reference, which works because `blocking` returns only
        // once the exchange has ended.
        auto identity = client();
        return authtest::blocking(
            [&]() { return identity.codeExchange(code, kVerifier, kRedirect, nonce, headers); });
    }

    /// Every record and every listed description holds none of `secrets`.
    static void expectNoSecretIn(const std::vector<std::string>& descriptions,
                                 const std::vector<std::string>& secrets) {
        // Checks one secret at a time against the records of every log and then against the given
        // texts, so an empty list of descriptions still covers the logs.
        for (const auto& secret : secrets) {
            authtest::expectNoRecordHolds({secret});
            for (const auto& text : descriptions)
                EXPECT_EQ(text.find(secret), std::string::npos) << text;
        }
    }

    testsupport::TemporaryDirectory directory;
    testsupport::IdentityServer server;
    std::shared_ptr<platform::URLSession> session = testsupport::pinnedFlagSession(directory.path());
    // Whole seconds: the archive keeps microseconds, so stored credentials read back equal.
    platform::Date now =
        platform::Date::fromTimeIntervalSince1970(std::floor(platform::Date().timeIntervalSince1970()));
};

/// The keychain-backed storage of the broker over an in-memory keychain, counting its reads and
/// refusing writes on demand.
class ObservedStorage final : public platform::identity::CredentialsStorage {
public:
    std::optional<std::vector<std::uint8_t>> getEntry(const std::string& key) override {
        // The entry is read before the count goes up, so whoever waits for n reads knows that n
        // reads have already fetched their data. A read that finds nothing counts as well.
        auto entry = inner_.getEntry(key);
        {
            std::lock_guard lock(mutex_);
            ++reads_;
        }
        // Notified after the lock is released, so a woken waiter does not run straight into a held
        // mutex.
        read_.notify_all();
        return entry;
    }
    bool setEntry(std::span<const std::uint8_t> data, const std::string& key) override {
        // A refused write stops before the inner storage, so the entry that was there stays as it
        // was.
        return !refuseWrites && inner_.setEntry(data, key);
    }
    bool deleteEntry(const std::string& key) override { return inner_.deleteEntry(key); }

    bool waitForReads(int count) {
        std::unique_lock lock(mutex_);
        // The condition is also checked on entry, so reads that came before this call count. It
        // gives false when the patience runs out first.
        return read_.wait_for(lock, testsupport::kPatience, [&] { return reads_ >= count; });
    }

    // Atomic because the test sets it while a write may be running on another thread.
    std::atomic<bool> refuseWrites{false};

private:
    // The in-memory keychain belongs to this object alone, so entries do not pass from one test to
    // the next.
    vtr::ErrorReportingCredentialsStorage inner_{
        platform::security::Keychain({.service = "com.veltra.chat.auth"},
                                     std::make_shared<platform::security::InMemoryKeychainStorage>())};
    // Guards `reads_` and goes with `read_`; the inner storage is called outside it.
    std::mutex mutex_;
    std::condition_variable read_;
    int reads_ = 0;
};

// Adds a credentials store on top of the client, with the storage kept in the fixture so that a
// test can watch it and make it fail.
class CredentialsStoreTest : public IdentityClientTest {
protected:
    std::shared_ptr<CredentialsManager> manager(bool allowsAutoRefreshing = true) {
        // Each call makes a new manager over the same storage and the same key, so it sees what an
        // earlier manager stored. It also shares the fixture's clock with its client, so both
        // agree on what has expired.
        return CredentialsManager::make(std::make_shared<AuthenticationClient>(client()),
                                        "UserAccessTokenKey.user-1", storage, allowsAutoRefreshing,
                                        [this] { return now; });
    }
    /// Stored credentials that expire in `seconds`, with a refresh token the server knows.
    Credentials storeExpiringIn(CredentialsManager& store, double seconds, bool withRefreshToken = true) {
        // Negative `seconds` give credentials that have already expired: -1 puts the expiry one
        // second before `now`.
        Credentials credentials{
            .accessToken = "access-OLD-SECRET",
            .tokenType = "Bearer",
            .idToken = "id-OLD-SECRET",
            .refreshToken = std::nullopt,
            .expiresAt = platform::Date::fromTimeIntervalSince1970(now.timeIntervalSince1970() + seconds),
            .scope = "openid",
            .recoveryCode = std::nullopt};
        // The token has to come from the server, because an invented one could not be renewed or
        // revoked there.
        if (withRefreshToken)
            credentials.refreshToken = server.issueRefreshToken();
        EXPECT_TRUE(store.store(credentials));
        return credentials;
    }
    Credentials read(CredentialsManager& store, std::chrono::seconds minTTL = std::chrono::seconds(60)) {
        // `minTTL` is the lifetime the caller still needs: with the default of 60 seconds,
        // credentials with 30 seconds left have to be renewed first.
        return authtest::blocking([&]() { return store.credentials(std::nullopt, minTTL); });
    }

    std::shared_ptr<ObservedStorage> storage = std::make_shared<ObservedStorage>();
};

} // namespace

TEST_F(IdentityClientTest, CodeExchangeSendsTheVerifierAndReturnsCheckedCredentials) {
    // The server ties the code to the challenge and the nonce, so the exchange must present the
    // matching verifier and gets the nonce back in the ID token.
    const auto code = server.issueCode(testsupport::pkceChallengeOf(kVerifier), "nonce-1");
    const auto credentials = exchange(code, "nonce-1", {{"X-Device-Id", "device-1"}});

    EXPECT_EQ(credentials.tokenType, "Bearer");
    EXPECT_FALSE(credentials.accessToken.empty());
    ASSERT_TRUE(credentials.refreshToken);
    // Exact equality is possible because the clock stands still: the expiry is `now` plus the 3600
    // seconds of the access token.
    EXPECT_EQ(credentials.expiresAt.timeIntervalSince1970(), now.timeIntervalSince1970() + 3600);
    EXPECT_EQ(platform::identity::JWT::decode(credentials.idToken).claim("nonce")->getIf<std::string>()[0],
              "nonce-1");

    const auto token = server.requests("/oauth/token");
    // Asserted before the first element is used; the same pattern comes back wherever a request is
    // picked by index.
    ASSERT_EQ(token.size(), 1u);
    EXPECT_EQ(token[0].field("grant_type"), "authorization_code");
    EXPECT_EQ(token[0].field("client_id"), "test-client");
    EXPECT_EQ(token[0].field("code"), code);
    EXPECT_EQ(token[0].field("code_verifier"), kVerifier);
    EXPECT_EQ(token[0].field("redirect_uri"), kRedirect);
    EXPECT_EQ(token[0].headers.at("X-Device-Id"), "device-1");
    // The key set comes after the answer, over the same session.
    const auto all = server.allRequests();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].method + " " + all[1].path, "GET /.well-known/jwks.json");

    const auto origin = server.host().absoluteString();
    // The whole list is compared, so one more record would fail. The lines hold just the URL and
    // the status, no headers or bodies.
    EXPECT_EQ(authtest::records("auth0"), (std::vector<std::string>{
                                              "info Request to " + origin + "/oauth/token",
                                              "info Response from " + origin + "/oauth/token: 200",
                                              "info Request to " + origin + "/.well-known/jwks.json",
                                              "info Response from " + origin + "/.well-known/jwks.json: 200",
                                          }));
    // The code and the verifier count as secrets like the tokens, since together they can be
    // exchanged for them.
    expectNoSecretIn({credentials.description()}, {code, kVerifier, credentials.accessToken,
                                                   credentials.idToken, *credentials.refreshToken});
}

TEST_F(IdentityClientTest, RefusedExchangesReturnNoCredentials) {
    struct Case {
        const char* name;
        testsupport::IDTokenScript script;
        std::string verifier = kVerifier;
        /// Whether the ID token is checked (and so the key set fetched).
        bool idTokenChecked = true;
    };
    // The first five rows get an answer from the server whose ID token must be rejected by the
    // client. The fourth expired 66 seconds ago, while the next test accepts 50, so the leeway
    // ends between the two. In the last row the server itself refuses the verifier, so there is no
    // ID token to check.
    const std::vector<Case> cases = {
        {"another nonce", {.nonce = "nonce-other"}},
        {"another audience", {.audience = "other-client"}},
        {"another issuer", {.issuer = "https://issuer.example.test/"}},
        {"expired beyond the leeway", {.expiresIn = -61 - 5}},
        {"signed by another key", {.signWithOtherKey = true}},
        {"another verifier", {}, "VERIFIER-SECRET-other", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.setIDTokenScript(c.script);
        // The server lives through all rows, so requests are counted as a difference.
        const auto before = server.requests("/.well-known/jwks.json").size();
        // Issued with the right challenge and nonce in every row, so the script or the verifier is
        // the one thing wrong.
        const auto code = server.issueCode(testsupport::pkceChallengeOf(kVerifier), "nonce-1");
        auto identity = client();
        std::vector<std::string> descriptions;
        // The error type tells who refused: `WebAuthError` for a token the client rejected,
        // `AuthenticationError` with status 400 for an exchange the server turned down.
        if (c.idTokenChecked) {
            const auto error = failure<WebAuthError>(
                [&]() { return identity.codeExchange(code, c.verifier, kRedirect, "nonce-1"); });
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), WebAuthErrorKind::idTokenValidationFailed);
            descriptions.push_back(error->debugDescription());
        } else {
            const auto error = failure<AuthenticationError>(
                [&]() { return identity.codeExchange(code, c.verifier, kRedirect, "nonce-1"); });
            ASSERT_TRUE(error);
            EXPECT_EQ(error->statusCode(), 400);
            descriptions.push_back(error->description());
        }
        // Every row uses a new client, and each checked token costs one fetch of the key set.
        EXPECT_EQ(server.requests("/.well-known/jwks.json").size() - before, c.idTokenChecked ? 1u : 0u);
        expectNoSecretIn(descriptions, {code, c.verifier});
    }
}

TEST_F(IdentityClientTest, IDTokensExpiredWithinTheLeewayAreAccepted) {
    // Counterpart to the 66 seconds refused above: 50 seconds past the expiry is still accepted.
    server.setIDTokenScript({.expiresIn = -50});
    const auto credentials = exchange(server.issueCode(testsupport::pkceChallengeOf(kVerifier), "nonce-1"));
    EXPECT_FALSE(credentials.accessToken.empty());
}

TEST_F(IdentityClientTest, RefreshRotatesTheTokenAndAReusedOneIsRefused) {
    const auto first = server.issueRefreshToken();
    auto identity = client();
    // The scope is passed explicitly here and must arrive in the form unchanged; the later calls
    // leave it out.
    const auto renewed =
        authtest::blocking([&]() { return identity.renew(first, std::string("openid offline_access")); });
    ASSERT_TRUE(renewed.refreshToken);
    EXPECT_NE(*renewed.refreshToken, first);
    const auto sent = server.requests("/oauth/token");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].field("grant_type"), "refresh_token");
    EXPECT_EQ(sent[0].field("refresh_token"), first);
    EXPECT_EQ(sent[0].field("scope"), "openid offline_access");

    // The first token again: the service answers 401 with its code in the body.
    const auto reused = failure<AuthenticationError>([&]() { return identity.renew(first); });
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->statusCode(), 401);
    // The server's JSON body is kept in `info()`, with the code nested as {"error":{"code":...}}.
    // Both levels are checked or looked up in turn, and a missing "error" stops the test before it
    // is dereferenced.
    const auto* error = reused->info().find("error");
    ASSERT_TRUE(error && error->isObject());
    EXPECT_EQ(*error->asObject().find("code")->getIf<std::string>(), "refresh_token_reused");

    // The rotated one still renews.
    const auto again = authtest::blocking([&]() { return identity.renew(*renewed.refreshToken); });
    // Refusing the used token does not end the chain: its successor still gives a new access
    // token.
    EXPECT_NE(again.accessToken, renewed.accessToken);
    expectNoSecretIn({reused->description()},
                     {first, *renewed.refreshToken, renewed.accessToken, again.accessToken});
}

TEST_F(IdentityClientTest, RevokedRefreshTokensRenewNoLongerAndOtherClientsAreRefused) {
    const auto token = server.issueRefreshToken();
    auto identity = client();
    authtest::blocking([&]() { return identity.revoke(token, {{"X-Device-Id", "device-1"}}); });
    EXPECT_TRUE(server.isRevoked(token));
    const auto revocation = server.requests("/oauth/revoke");
    ASSERT_EQ(revocation.size(), 1u);
    EXPECT_EQ(revocation[0].field("client_id"), "test-client");
    EXPECT_EQ(revocation[0].headers.at("X-Device-Id"), "device-1");

    // A revoked token is answered with 400, where a token already rotated away gets 401, so the
    // two can be told apart by status.
    const auto refused = failure<AuthenticationError>([&]() { return identity.renew(token); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->statusCode(), 400);

    // The refusal is about the client ID: the token it tries to revoke is fresh and known to the
    // server.
    auto stranger = client("other-client");
    const auto other =
        failure<AuthenticationError>([&]() { return stranger.revoke(server.issueRefreshToken()); });
    ASSERT_TRUE(other);
    EXPECT_EQ(other->statusCode(), 401);
    expectNoSecretIn({refused->description(), other->description()}, {token});
}

TEST(IdentityServiceSettingsTest, SettingsComeFromTheEnvironment) {
    struct Case {
        const char* host;
        const char* clientID;
        std::optional<std::string> expectedHost;
        std::string expectedClientID;
    };
    // A null entry stands for an unset variable, which is not the same as an empty one; both end
    // in the default client ID. The host must be a valid https URL: plain http or text that is no
    // URL gives no identity host, with no error thrown.
    const std::vector<Case> cases = {
        {nullptr, nullptr, std::nullopt, IdentityServiceSettings::defaultClientID},
        {"https://id.example.test", "app_other", "id.example.test", "app_other"},
        {"http://id.example.test", "", std::nullopt, IdentityServiceSettings::defaultClientID},
        {"not a url", nullptr, std::nullopt, IdentityServiceSettings::defaultClientID},
    };
    // Set once for all rows, to show that a rejected identity host leaves the API origin as it is.
    testsupport::ScopedEnvironment api{"FERNE_API_HOST_URL", "https://api.example.test"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host ? c.host : "(unset)");
        testsupport::ScopedEnvironment host{"FERNE_IDENTITY_HOST_URL", c.host};
        testsupport::ScopedEnvironment clientID{"FERNE_IDENTITY_CLIENT_ID", c.clientID};
        const auto settings = IdentityServiceSettings::fromEnvironment();
        EXPECT_EQ(settings.identityHost ? std::optional(settings.identityHost->host()) : std::nullopt,
                  c.expectedHost);
        EXPECT_EQ(settings.clientID, c.expectedClientID);
        ASSERT_TRUE(settings.apiOrigin);
        EXPECT_EQ(settings.apiOrigin->host(), "api.example.test");
    }
}

TEST_F(CredentialsStoreTest, OverlappingReadsShareOneRefreshAndTheNextRenewalSendsTheRotatedToken) {
    auto store = manager();
    // 30 seconds left is less than the 60 that `read` asks for, so both readers need a renewal.
    const auto old = storeExpiringIn(*store, 30);
    // Holding the answer keeps the first refresh open long enough for the second reader to arrive
    // while it is running.
    server.holdTokenAnswers(true);
    // Both readers have seen the old credentials before the held answer is let go.
    std::jthread release([&] {
        server.waitForRequests("/oauth/token", 1);
        // Counts reads since the storage was made. The result is not looked at: after a timeout
        // the answers are released all the same, so the readers are not left waiting.
        storage->waitForReads(3);
        server.holdTokenAnswers(false);
    });
    // Each reader writes to its own variable, and the test looks at them after both have finished.
    Credentials first, second;
    const auto reader = [&](Credentials& into) {
        return [&] {
            // An error becomes a test failure here instead of leaving the function that
            // `runTogether` runs.
            try {
                into = read(*store);
            } catch (const std::exception& error) {
                ADD_FAILURE() << error.what();
            }
        };
    };
    testsupport::runTogether(reader(first), reader(second));
    // The helper thread uses locals and the fixture by reference, so it is finished before the
    // results are checked.
    release.join();

    const auto sent = server.requests("/oauth/token");
    // One request for two readers is the point of the test; a second one would have sent the same
    // refresh token again, which the server refuses as reused.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].field("refresh_token"), *old.refreshToken);
    EXPECT_EQ(first, second);
    EXPECT_NE(first.accessToken, old.accessToken);
    EXPECT_EQ(first.scope, old.scope);
    EXPECT_EQ(read(*store), first); // stored, and good for the minimum lifetime

    // `renew()` does not look at the remaining lifetime: the credentials were just found good, yet
    // a second request goes out. It must carry the token from the first renewal, not the original
    // one.
    const auto forced = authtest::blocking([&]() { return store->renew(); });
    ASSERT_EQ(server.requests("/oauth/token").size(), 2u);
    EXPECT_EQ(server.requests("/oauth/token")[1].field("refresh_token"), *first.refreshToken);
    EXPECT_NE(forced.accessToken, first.accessToken);
    expectNoSecretIn({}, {*old.refreshToken, *first.refreshToken, first.accessToken, forced.accessToken});
}

TEST_F(CredentialsStoreTest, ReadsRenewOnlyWhenTheyMustAndReportWhyTheyFail) {
    struct Case {
        const char* name;
        std::optional<double> storedExpiry; // absent: nothing stored
        bool withRefreshToken = true;
        bool allowsAutoRefreshing = true;
        // Sets up the fault for a row. It runs after the credentials are stored, so it affects the
        // read alone.
        std::function<void()> arrange = [] {};
        /// Absent: the read succeeds.
        std::optional<CredentialsManagerErrorKind> error;
        std::size_t tokenRequests = 0;
        // For a successful read, whether the old credentials come back. Where it is true and
        // something was stored, the entry must also be unchanged afterwards.
        bool keepsStoredToken = true;
    };
    // The minimum is 60 seconds and has to be exceeded: 61 left is returned as it is, exactly 60
    // is renewed. With refreshing off, 30 seconds left is good enough, but -1 counts as no
    // credentials. A renewal that brings only 45 seconds cannot meet the minimum and is reported
    // as `largeMinTTL` after its one request.
    std::vector<Case> cases = {
        {"nothing stored", std::nullopt, true, true, [] {}, CredentialsManagerErrorKind::noCredentials},
        {"lasting beyond the minimum", 61, true, true, [] {}, std::nullopt},
        {"expiring at the minimum", 60, true, true, [] {}, std::nullopt, 1, false},
        {"no refresh token", 30, false, true, [] {}, CredentialsManagerErrorKind::noRefreshToken},
        {"refreshing off, not expired", 30, true, false, [] {}, std::nullopt},
        {"refreshing off, expired", -1, true, false, [] {}, CredentialsManagerErrorKind::noCredentials},
        {"renewal refused", 30, true, true, [this] { server.setIDTokenScript({.audience = "other"}); },
         CredentialsManagerErrorKind::renewFailed, 1},
        {"renewal too short", 30, true, true, [this] { server.setAccessTokenLifetime(45); },
         CredentialsManagerErrorKind::largeMinTTL, 1, false},
        {"renewal not stored", 30, true, true, [this] { storage->refuseWrites = true; },
         CredentialsManagerErrorKind::storeFailed, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Server and storage are shared by the rows, so the faults of the previous row are undone
        // before anything is stored.
        server.setIDTokenScript({});
        server.setAccessTokenLifetime(3600);
        storage->refuseWrites = false;
        auto store = manager(c.allowsAutoRefreshing);
        // Removes the entry left by the previous row. On the first pass there is none, and
        // clearing must still report success.
        EXPECT_TRUE(store->clear());
        std::optional<Credentials> old;
        if (c.storedExpiry)
            old = storeExpiringIn(*store, *c.storedExpiry, c.withRefreshToken);
        // Has to follow the storing: with writes already refused, `storeExpiringIn` itself would
        // fail.
        c.arrange();
        const auto before = server.requests("/oauth/token").size();
        if (c.error) {
            const auto error = failure<CredentialsManagerError>(
                [&]() { return store->credentials(std::nullopt, std::chrono::seconds(60)); });
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), *c.error);
            // The error text must not hold the refresh token. Rows that stored nothing or had no
            // such token have nothing to look for.
            if (old && old->refreshToken) {
                EXPECT_EQ(error->debugDescription().find(*old->refreshToken), std::string::npos);
            }
        } else {
            const auto credentials = read(*store);
            // `old` is set in every row that expects success, so it can be dereferenced here.
            EXPECT_EQ(credentials == *old, c.keepsStoredToken);
        }
        EXPECT_EQ(server.requests("/oauth/token").size() - before, c.tokenRequests);
        storage->refuseWrites = false;
        if (old && c.keepsStoredToken) {
            // Compares the raw bytes in storage with the old archive: a renewal that was refused
            // or could not be stored must leave the previous entry whole.
            EXPECT_EQ(store->storage().getEntry(store->storeKey()), old->archivedData());
        }
    }
}

TEST_F(CredentialsStoreTest, RevokeRevokesTheRefreshTokenThenDeletesTheEntry) {
    auto store = manager();
    // An hour of lifetime keeps renewal out of the picture, so the token revoked is the one stored
    // here.
    const auto old = storeExpiringIn(*store, 3600);
    authtest::blocking([&]() { return store->revoke(); });
    EXPECT_TRUE(server.isRevoked(*old.refreshToken));
    EXPECT_FALSE(store->storage().getEntry(store->storeKey()));

    // A refused revocation keeps the entry.
    auto stranger = CredentialsManager::make(std::make_shared<AuthenticationClient>(client("other-client")),
                                             store->storeKey(), storage, true, [this] { return now; });
    // Uses the same key and storage as `store`, so the entry can be looked up through either
    // manager; just the client ID differs.
    const auto kept = storeExpiringIn(*stranger, 3600);
    const auto error = failure<CredentialsManagerError>([&]() { return stranger->revoke(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), CredentialsManagerErrorKind::revokeFailed);
    // The entry is deleted after the server has agreed, not before. Otherwise a refused revocation
    // would lose a refresh token that still works on the server.
    EXPECT_EQ(store->storage().getEntry(store->storeKey()), kept.archivedData());
}
