// The signed-in session: the facade over a scripted implementation (settled states, waits on a
// manual clock, logout tasks), Auth0Auth against the local identity service through the pinned
// session (the user checks, the store key, reset's signed-out mark, the URL-session fallback), and
// the web authorization with a headless user agent (PKCE, state, nonce, what resume refuses, the
// ID-token checks).

#include "Tests/Auth/AuthTestSupport.h"
#include "Tests/Auth/SessionFixture.h"
#include "Tests/Support/HeadlessUserAgent.h"
#include "Tests/Support/IdentityServer.h"
#include "Tests/Support/PinnedFlagSession.h"
#include "Tests/Support/ScopedEnvironment.h"
#include "Tests/Support/TemporaryDirectory.h"
#include "Tests/VTRLogging/MetricsTestSupport.h"

#include "Auth/Auth.h"
#include "Auth/Auth0Auth.h"
#include "Auth/AuthError.h"
#include "Auth/CredentialsStorage.h"
#include "CombineToolbelt/AwaitFirstValue.h"
#include "VTRProtobuf/access.pb.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Container/Container.h"
#include "Platform/IdentityService/IdentityServiceErrors.h"
#include "Platform/IdentityService/WebAuth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using platform::identity::Credentials;
using platform::identity::WebAuth;
using platform::identity::WebAuthError;
using platform::identity::WebAuthErrorKind;
using testsupport::HeadlessUserAgent;
using namespace vtr;
using authtest::Auth0AuthTest;
using authtest::kAPIOrigin;
using authtest::onMain;
using authtest::PublishedStates;
namespace events = protobuf_analytics_events::v1;

namespace {

/// An implementation whose state the test sends and whose logout awaits the facade's closure.
class ScriptedAuthType final : public AuthType {
public:
    // The facade sees a sent state once the main queue has delivered it, so tests drive the queue
    // after a send before they read `authState()`.
    void send(std::optional<AuthState> state) { state_.setWrappedValue(std::move(state)); }

    AuthStatePublisher authStatePublisher() const override {
        return state_.projectedValue().eraseToAnyPublisher();
    }
    std::optional<std::string> authSessionLoggingID() const override { return "logging-id"; }
    std::optional<UserID> userID() const override { return UserID("user-1"); }
    // Members these tests should not reach throw. They are plain functions rather than coroutines,
    // so the throw happens at the call itself, before there is an awaitable to wait on.
    platform::Awaitable<Credentials> currentCredentials() override { throw std::logic_error("unused"); }
    platform::Awaitable<void> replaceTokens(Credentials) override { throw std::logic_error("unused"); }
    platform::Awaitable<bool> captureFirstLaunchSessionSnapshotIfPresent() override { co_return false; }
    platform::Awaitable<AuthUsageMethod> usageMethod() override { throw std::logic_error("unused"); }
    platform::Awaitable<LoginResult> login(LoginRequest) override { throw std::logic_error("unused"); }
    platform::Awaitable<Token> updateCredentials(Credentials, std::optional<AnalyticsProperties>) override {
        throw std::logic_error("unused");
    }
    void setOnLogout(LogoutClosure closure) override { onLogout_ = std::move(closure); }
    // Runs the closure given to `setOnLogout`, which must be set before the first logout. The
    // arguments are not passed on, so the logout type and location make no difference here.
    platform::Awaitable<void> logOut(events::AccessLogoutType, events::AccessLogoutActionLocation,
                                     std::optional<events::AccessLogoutReasonV2>, bool) override {
        ++logouts;
        co_await onLogout_();
    }
    platform::Awaitable<void> reset() override { co_return; }
    platform::Awaitable<Token> forceRenewCredentials(events::AccessTokenRefreshTriggerType) override {
        throw std::logic_error("unused");
    }
    void handleRedirectDeepLink(const platform::URL&) override {}

    std::atomic<int> logouts{0};

private:
    // Starts empty, which is the "nothing published yet" condition that the zero-length wait in
    // the first test depends on.
    MainActorPublished<std::optional<AuthState>> state_{std::nullopt, true};
    LogoutClosure onLogout_;
};

// Members are initialized in declaration order and destroyed in reverse. `auth` is built from the
// other two, so it has to stay last.
class SessionFacadeTest : public testhooks::MetricsTest {
protected:
    std::shared_ptr<ScriptedAuthType> implementation = std::make_shared<ScriptedAuthType>();
    platform::ManualClock clock;
    std::shared_ptr<Auth> auth = Auth::make(implementation, clock);
};

} // namespace

// Starts two waits on the same facade and feeds both one `noToken`: the first-state wait must
// return it, while the sign-in wait must go on until its timeout.
TEST_F(SessionFacadeTest, AFirstStateIsSettledOnlyByTokenOrNoTokenAndSignInOnlyByToken) {
    // Nothing published: a zero wait times out at once.
    EXPECT_THROW(onMain<AuthState>([&] { return auth->awaitFirstAuthState(std::chrono::seconds(0)); }),
                 TimeoutError);

    // `resolvingToken` is a state but not a settled one. Waiting until the facade holds it means
    // both waits begin with an unsettled state present, not with none.
    implementation->send(AuthState::resolvingToken("reading"));
    platform::MainQueue::shared().runUntil([&] { return auth->authState().has_value(); });
    auto settled = platform::Task<AuthState>::spawn(
        platform::MainQueue::shared(), [&] { return auth->awaitFirstAuthState(std::chrono::seconds(5)); });
    auto signedIn = platform::Task<void>::spawn(
        platform::MainQueue::shared(), [&] { return auth->waitUntilLoggedIn(std::chrono::seconds(5)); });
    // Spawned tasks make progress only when the queue is driven. This poll lets both reach their
    // waits before `noToken` is sent; without it they could start with the settled state already
    // there.
    platform::MainQueue::shared().poll();
    implementation->send(AuthState::noToken());
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return settled.isFinished(); }));
    EXPECT_EQ(settled.blockingValue(), AuthState::noToken());

    // noToken does not end the sign-in wait; the clock's five seconds do.
    EXPECT_FALSE(signedIn.isFinished());
    // The manual clock has not moved since the wait began, so advancing by exactly the timeout
    // reaches the deadline. No real time passes.
    clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return signedIn.isFinished(); }));
    // `blockingValue()` rethrows what ended the task, so the timeout surfaces here and not inside
    // the queue.
    EXPECT_THROW(signedIn.blockingValue(), TimeoutError);
}

// Logs out twice with one task of each type. The first run must execute both, the second only the
// persistent one, and each run must report its own duration.
TEST_F(SessionFacadeTest, LogoutRunsEveryTaskAndKeepsOnlyThePersistentOnes) {
    setUpMetrics({service});
    std::vector<std::string> ran;
    // Guards `ran`, so the test need not assume that the logout tasks run on one thread or one
    // after the other.
    std::mutex mutex;
    const auto task = [&](std::string name) {
        // A coroutine lambda reads its captures from the closure object, not from its own frame,
        // so the stored closure must outlive the running task. `name` is captured by value because
        // the parameter is gone once `task` returns.
        return [&, name]() -> platform::Awaitable<void> {
            std::lock_guard lock(mutex);
            ran.push_back(name);
            co_return;
        };
    };
    auth->logoutTasks = {{Auth::TaskType::transient, task("transient")},
                         {Auth::TaskType::persistent, task("persistent")}};
    const auto logOut = [&] {
        onMain<void>([&] {
            return auth->logOut(nullptr, events::ACCESS_LOGOUT_TYPE_USER_INITIATED,
                                events::ACCESS_LOGOUT_ACTION_LOCATION_UNSPECIFIED, std::nullopt, true);
        });
    };
    logOut();
    // The order of the tasks is not part of the contract, so the names are sorted before they are
    // compared.
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<std::string>{"persistent", "transient"}));
    // Emptied so that the second logout shows only what it ran itself.
    ran.clear();
    logOut();
    EXPECT_EQ(ran, (std::vector<std::string>{"persistent"}));
    // The transient task is removed from the list, not merely skipped, so the size drops from 2 to
    // 1.
    ASSERT_EQ(auth->logoutTasks.size(), 1u);

    const auto records = reports->entriesOn("auth");
    // One record for each logout, including the second, which had a single task to run.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, "Finished running log out tasks");
    EXPECT_TRUE(records[0].attributes->contains("ios.auth.log_out_tasks_duration"));
    // Must come before `calls()` is read, since the metrics may still be on their way to the
    // service when `logOut` returns.
    waitForDeliveries();
    int histograms = 0;
    // Counts histogram calls alone, so other kinds of metric calls would not disturb the total.
    for (const auto& call : service->calls())
        if (call.requirement == "hist") {
            ++histograms;
            EXPECT_EQ(call.metric, "log_out_tasks_latency");
            EXPECT_EQ(call.value, 0); // the manual clock did not move
        }
    EXPECT_EQ(histograms, 2);
}

TEST_F(Auth0AuthTest, StoreKeysFollowTheUserAndAGivenKey) {
    struct Case {
        std::optional<UserID> user;
        std::optional<std::string> key;
        std::string expected;
    };
    // A given key wins over the user. Without one, the user ID is appended to the prefix after a
    // dot, so `u-7` gives `UserAccessTokenKey.u-7`; with neither, the bare prefix is the key.
    const Case cases[] = {
        {UserID("u-7"), std::nullopt, "UserAccessTokenKey.u-7"},
        {std::nullopt, std::nullopt, "UserAccessTokenKey"},
        {UserID("u-7"), "Custom", "Custom"},
        {std::nullopt, "Custom", "Custom"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(session0(c.user, c.key)->credentialsStoreKey(), c.expected);
    // Creating a session and asking for its key must not contact the identity service.
    EXPECT_TRUE(server.allRequests().empty());
}

TEST_F(Auth0AuthTest, ReplaceTokensStoresOnlyCredentialsOfTheBoundUser) {
    // Keeps the issued ID and refresh tokens but swaps in an access token whose one claim is
    // `sub`. Although that claim mentions `user-1`, the session must report the user as missing:
    // `sub` does not count as the user claim.
    auto withoutUser = issued("user-1");
    withoutUser.accessToken = authtest::token(R"({"sub":"auth0|user-1"})");
    struct Case {
        const char* name;
        std::optional<UserID> boundTo;
        Credentials credentials;
        std::optional<AuthError::Case> error;
    };
    const Case cases[] = {
        {"the bound user", UserID("user-1"), issued("user-1"), std::nullopt},
        {"another user", UserID("user-1"), issued("user-2"), AuthError::Case::mismatchedUserID},
        {"no user claim", UserID("user-1"), withoutUser, AuthError::Case::missingUserID},
        {"an unbound session takes any", std::nullopt, issued("user-2"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = session0(c.boundTo, "Key");
        // The cases share one key, so what an earlier case stored has to go first. Otherwise the
        // "no user claim" case could find an entry it did not write.
        storage->inner.deleteEntry("Key");
        std::optional<AuthError> thrown;
        try {
            run<void>([&] { return session->replaceTokens(c.credentials); });
        } catch (const AuthError& error) {
            thrown = error;
        }
        // Compares optionals, so a case without an expected error also fails if anything was
        // thrown.
        EXPECT_EQ(thrown ? std::optional(thrown->kind()) : std::nullopt, c.error);
        if (thrown && thrown->kind() == AuthError::Case::mismatchedUserID) {
            EXPECT_EQ(thrown->expectedUserID(), UserID("user-1"));
            EXPECT_EQ(thrown->actualUserID(), UserID("user-2"));
        }
        // The user check comes before the write: refused credentials leave no entry behind,
        // accepted ones do.
        EXPECT_EQ(storage->getEntry("Key").has_value(), !c.error);
        EXPECT_EQ(session->authState(), std::nullopt); // replacing publishes nothing
    }

    // A keychain that refuses the write.
    storage->refuseWrites = true;
    // Bound to `user-1` and given credentials of `user-1`, so the user check passes and the
    // refused write is the sole cause of the error.
    auto session = session0();
    try {
        run<Token>([&] { return session->updateCredentials(issued("user-1"), std::nullopt); });
        ADD_FAILURE() << "stored";
    } catch (const AuthError& error) {
        EXPECT_EQ(error.kind(), AuthError::Case::couldNotSaveCredentials);
    }
    // `SetUp` cleared the recorder, so this covers the whole test: neither the replacements,
    // accepted or refused, nor the failed save recorded analytics.
    EXPECT_TRUE(authtest::RecordedAnalytics::shared().lines().empty());
}

// Signs in, makes the keychain refuse deletion, then resets. The session must act as signed out
// while the old entry is still stored, until a later read manages to delete it.
TEST_F(Auth0AuthTest, AResetWhoseDeletionFailsKeepsTheUserSignedOut) {
    auto session = session0();
    // Subscribed before the sign-in, so the sequence begins with the session's initial state,
    // "absent".
    PublishedStates states(*session);
    const auto credentials = issued("user-1");
    run<Token>([&] { return session->updateCredentials(credentials, std::nullopt); });

    storage->refuseDeletes = true;
    run<void>([&] { return session->reset(); });
    EXPECT_TRUE(storage->getEntry(session->credentialsStoreKey())); // the keychain kept them
    // The reset publishes `noToken` even though the deletion failed.
    EXPECT_EQ(states.after(3), (std::vector<std::string>{"absent", "token", "noToken"}));

    // Reads retry the deletion and never hand out what the keychain kept.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The first pass reads while deletion is still refused, the second after it is allowed
        // again. Both must fail alike, so the result does not depend on whether the retry worked.
        try {
            run<Token>([&] { return session->token(); });
            ADD_FAILURE() << "signed back in";
        } catch (const AuthError& error) {
            EXPECT_EQ(error.kind(), AuthError::Case::noValidCredentialsFound);
        }
        storage->refuseDeletes = false;
    }
    // The second read's retry removed the entry; nothing in the test deleted it directly.
    EXPECT_FALSE(storage->getEntry(session->credentialsStoreKey()));
    // Three states have already been seen, so `after(3)` returns without waiting but still polls
    // the queue once, which would bring in a pending fourth state.
    EXPECT_EQ(states.after(3).size(), 3u); // noToken again is no new state

    // New credentials end the mark.
    run<Token>([&] { return session->updateCredentials(issued("user-1"), std::nullopt); });
    EXPECT_TRUE(session->authState()->isToken());
    authtest::expectNoRecordHolds({credentials.accessToken, credentials.idToken, *credentials.refreshToken});
}

TEST_F(Auth0AuthTest, AnEmptyURLSessionSlotFallsBackToThePinnedSessionWithAnAssertion) {
    // Undoes what `SetUp` installed, and must precede the session's creation. `issued` is
    // unaffected because it uses the fixture's own URL session.
    Auth0Auth::useURLSession(nullptr);
    auto session = session0();
    // Written directly to the storage, so the session has credentials to read without a login that
    // would publish a state.
    storage->inner.setEntry(issued("user-1").archivedData(), session->credentialsStoreKey());
    EXPECT_TRUE(run<Token>([&] { return session->token(); }).accessToken.wrappedValue.size() > 0);
    std::vector<std::string> assertions;
    for (const auto& entry : testhooks::programRecorder()->entriesOn("auth"))
        if (entry.kind == testhooks::RecordedEntry::Kind::assertionFailure)
            assertions.push_back(entry.text);
    // An exact comparison: the missing configuration must be reported once, not on every use.
    EXPECT_EQ(assertions,
              (std::vector<std::string>{"URL Session should be configured prior to using this type"}));
}

namespace {

class WebAuthorizationTest : public Auth0AuthTest {
protected:
    platform::identity::WebAuth webAuth(const HeadlessUserAgent::Factory& agent,
                                        const std::string& issuer = "") const {
        platform::identity::WebAuth client(server.clientID(), server.host(), session);
        // The caller passes a `state` on purpose, so a test can show that it does not replace the
        // generated one. `prompt` is an ordinary extra parameter and must get through.
        client.provider(agent.factory)
            .authorizeURL(
                *platform::URL::fromString(server.host().absoluteString() + "/api/accounts/authorize"))
            .scope("openid offline_access")
            .audience(std::string(kAPIOrigin) + "/v1")
            .parameters({{"state", "from-the-caller"}, {"prompt", "login"}})
            .redirectURL(redirect);
        if (!issuer.empty())
            client.issuer(issuer);
        return client;
    }

    // Uses the fixture's callback host. The login test at the end expects the session to build
    // this same address from its settings.
    platform::URL redirect =
        *platform::URL::fromString("com.veltra.chat://callback.test.invalid/ios/com.veltra.chat/callback");
};

} // namespace

TEST_F(WebAuthorizationTest, AHeadlessAuthorizationSendsTheChallengeThenTheVerifier) {
    const auto resuming = agent(HeadlessUserAgent::Mode::resume);
    const auto credentials = run<Credentials>([&] { return webAuth(resuming).start(); });

    const auto authorize = server.requests("/api/accounts/authorize");
    ASSERT_EQ(authorize.size(), 1u);
    const auto& query = authorize[0].query;
    EXPECT_EQ(query.at("code_challenge_method"), "S256");
    EXPECT_EQ(query.at("scope"), "openid offline_access");
    EXPECT_EQ(query.at("audience"), "https://api.test.invalid/v1");
    EXPECT_EQ(query.at("redirect_uri"), redirect.absoluteString());
    EXPECT_EQ(query.at("prompt"), "login");
    EXPECT_NE(query.at("state"), "from-the-caller"); // the protocol's own state wins
    EXPECT_EQ(query.at("state").size(), 43u);
    EXPECT_EQ(query.at("nonce").size(), 43u);
    const auto token = server.requests("/oauth/token");
    ASSERT_EQ(token.size(), 1u);
    // The two requests are tied together by the hash: the challenge sent with the first must equal
    // the S256 hash of the verifier revealed in the second.
    EXPECT_EQ(platform::identity::PKCE::challengeOf(token[0].field("code_verifier")),
              query.at("code_challenge"));
    // OAuth requires the token request to repeat the redirect address used for the authorization.
    EXPECT_EQ(token[0].field("redirect_uri"), redirect.absoluteString());
    // The nonce makes a round trip: sent in the authorize query, it comes back inside the signed
    // ID token.
    EXPECT_EQ(platform::identity::JWT::decode(credentials.idToken).claim("nonce")->getIf<std::string>()[0],
              query.at("nonce"));
    authtest::expectNoRecordHolds({token[0].field("code_verifier"), token[0].field("code"),
                                   credentials.accessToken, *credentials.refreshToken, credentials.idToken});

    // A second authorization makes a fresh state, nonce and verifier.
    run<Credentials>([&] { return webAuth(agent(HeadlessUserAgent::Mode::resume)).start(); });
    // The server's list keeps growing across authorizations, so index 0 is the first run and index
    // 1 the second.
    const auto second = server.requests("/api/accounts/authorize");
    ASSERT_EQ(second.size(), 2u);
    for (const char* key : {"state", "nonce", "code_challenge"})
        EXPECT_NE(second[1].query.at(key), query.at(key)) << key;
}

// Holds one authorization open, offers it altered redirects, then the real one twice. Only the
// first real redirect may lead to a code exchange.
TEST_F(WebAuthorizationTest, ResumeTakesOnlyTheRedirectWithItsStateOnce) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> alter; // from the page's Location
    };
    // `from` must occur in the text: when `find` fails, `std::string::replace` throws
    // `out_of_range`, so a case cannot pass with an unaltered address. For example, `state=abc`
    // becomes `state=xabc`.
    const auto replace = [](std::string text, const std::string& from, const std::string& to) {
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const Case cases[] = {
        {"another state", [&](const std::string& l) { return replace(l, "state=", "state=x"); }},
        {"another path", [&](const std::string& l) { return replace(l, "/callback", "/callback2"); }},
        {"another host",
         [&](const std::string& l) { return replace(l, "callback.test.invalid", "evil.test"); }},
        {"another scheme",
         [&](const std::string& l) { return replace(l, "com.veltra.chat://", "https://"); }},
        {"no state", [&](const std::string& l) { return replace(l, "state=", "s="); }},
    };
    const auto holding = agent(HeadlessUserAgent::Mode::hold);
    // `start()` ends only after a redirect is accepted, so it runs as its own task while the test
    // offers addresses. `holding` is captured by reference and must outlive that task.
    auto started = platform::spawn([&]() { return webAuth(holding).start(); });
    const auto location = holding.seen->waitForLocation();
    // Separates a wait that gave nothing from a page that answered without a redirect; the cases
    // below need a real address to alter.
    ASSERT_TRUE(location && !location->empty());
    for (const auto& c : cases)
        EXPECT_FALSE(WebAuth::resume(*platform::URL::fromString(c.alter(*location)))) << c.name;
    EXPECT_TRUE(server.requests("/oauth/token").empty());

    // Accepting the real address also proves that the refused ones did not end or use up the
    // transaction.
    EXPECT_TRUE(WebAuth::resume(*platform::URL::fromString(*location)));
    // Waits for the exchange to finish and rethrows its failure, so the request count below is
    // final.
    started.blockingValue();
    EXPECT_FALSE(WebAuth::resume(*platform::URL::fromString(*location))); // replayed
    EXPECT_EQ(server.requests("/oauth/token").size(), 1u);
}

TEST_F(WebAuthorizationTest, RefusedAuthorizationsGiveNoCredentials) {
    // The defaults describe a page that redirects normally and an ID token that fails validation,
    // so the token cases need to name only their script.
    struct Case {
        const char* name;
        testsupport::IDTokenScript script;
        HeadlessUserAgent::Mode mode = HeadlessUserAgent::Mode::resume;
        bool refusedPage = false;
        WebAuthErrorKind expected = WebAuthErrorKind::idTokenValidationFailed;
    };
    const Case cases[] = {
        {"wrong nonce", {.nonce = "another"}},
        {"wrong audience", {.audience = "another-client"}},
        {"wrong issuer", {.issuer = "https://another.test/"}},
        {"expired", {.expiresIn = -120}},
        {"signed by another key", {.signWithOtherKey = true}},
        {"page closed", {}, HeadlessUserAgent::Mode::close, false, WebAuthErrorKind::userCancelled},
        {"page refused", {}, HeadlessUserAgent::Mode::resume, true, WebAuthErrorKind::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both settings are applied on every pass, so one case cannot leak into the next: the
        // empty script of "page closed" replaces the wrong signing key set before it.
        server.setIDTokenScript(c.script);
        server.refuseAuthorizations(c.refusedPage);
        try {
            run<Credentials>([&] { return webAuth(agent(c.mode)).start(); });
            ADD_FAILURE() << "credentials";
        } catch (const WebAuthError& error) {
            EXPECT_EQ(error.kind(), c.expected);
        }
    }
    // The last case leaves the server refusing pages, and the held authorization below needs a
    // page that answers.
    server.setIDTokenScript({});
    server.refuseAuthorizations(false);

    // One authorization at a time; cancelInProgress ends it as the user's cancellation.
    const auto holding = agent(HeadlessUserAgent::Mode::hold);
    auto held = platform::spawn([&]() { return webAuth(holding).start(); });
    ASSERT_TRUE(holding.seen->waitForLocation()); // its transaction is registered by then
    try {
        run<Credentials>([&] { return webAuth(agent(HeadlessUserAgent::Mode::resume)).start(); });
        ADD_FAILURE() << "two at once";
    } catch (const WebAuthError& error) {
        // The second attempt is turned away without disturbing the first, which is still there to
        // be cancelled below.
        EXPECT_EQ(error.kind(), WebAuthErrorKind::transactionActiveAlready);
    }
    WebAuth::cancelInProgress();
    try {
        // The cancellation reaches the waiting task as the same error kind that closing the page
        // gives.
        held.blockingValue();
        ADD_FAILURE() << "credentials";
    } catch (const WebAuthError& error) {
        EXPECT_EQ(error.kind(), WebAuthErrorKind::userCancelled);
    }
}

// Follows one login from the request through the authorize query and the code exchange to the
// stored entry, the published state and the analytics, then checks that no secret leaked into what
// was recorded.
TEST_F(WebAuthorizationTest, ALoginThroughTheSessionStoresAndPublishesTheToken) {
    auto session = session0();
    // Must be set before `login`, so that the headless agent opens the page and follows its
    // redirect.
    session->useProvider(agent(HeadlessUserAgent::Mode::resume).factory);
    const auto result = run<LoginResult>([&] {
        LoginRequest request;
        request.connection = LoginConnection::google();
        return session->login(std::move(request));
    });
    const auto query = server.requests("/api/accounts/authorize").at(0).query;
    EXPECT_EQ(query.at("connection"), "google-oauth2");
    EXPECT_EQ(query.at("redirect_uri"),
              "com.veltra.chat://callback.test.invalid/ios/com.veltra.chat/callback");
    // Sending the session's own logging ID lets the server's side of the login be matched with the
    // client's events.
    EXPECT_EQ(query.at("auth_session_logging_id"), *session->authSessionLoggingID());
    EXPECT_EQ(query.at("audience"), std::string(kAPIOrigin) + "/v1");
    EXPECT_TRUE(storage->getEntry("UserAccessTokenKey.user-1"));
    ASSERT_TRUE(session->authState() && session->authState()->isToken());
    // The returned credentials and the published state must carry the same access token.
    EXPECT_EQ(session->authState()->tokenValue()->accessToken.wrappedValue, result.credentials->accessToken);
    const auto token = server.requests("/oauth/token").at(0);
    const std::vector<std::string> secrets{result.credentials->accessToken, *result.credentials->refreshToken,
                                           result.credentials->idToken, token.field("code"),
                                           token.field("code_verifier")};
    // Both places are searched for each secret: the analytics events by substring, the log records
    // through the helper. The code and verifier come from the server's copy of the token request,
    // because the login result does not expose them.
    const auto events = authtest::RecordedAnalytics::shared().sequence();
    ASSERT_EQ(events.size(), 3u); // login_attempt, login_success, AccessFlowSuccess
    for (const auto& secret : secrets) {
        for (const auto& event : events)
            EXPECT_EQ(event.find(secret), std::string::npos);
        authtest::expectNoRecordHolds({secret});
    }
}
