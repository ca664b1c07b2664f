// The sign-in flows of the session against the local identity service, with the session's and the
// sibling app's credentials in a real Secret Service: the web login (its authorize request, events
// and failure order), the shared forced renewal (its events, the irrecoverable rule, the store's
// refresh lock), the logout (order, reasons, revocation that fails) and the ID-token exchange.

#include "Tests/Auth/SessionFixture.h"

#include "APIClient/Client/AccountAgnosticAPI.h"
#include "APIClient/Client/RequestHeaderSources.h"
#include "AppGroupSharedData/AppGroupSharedData.h"
#include "Auth/Auth.h"
#include "Auth/AuthConstants.h"
#include "Auth/Exchange/IDTokenExchangeService.h"
#include "Auth/Flows/LogoutAction.h"
#include "Auth/Flows/TokenRefresh.h"
#include "Auth/Flows/WebLogin.h"
#include "BuildInfo/BuildInfo.h"
#include "VTRIntune/IntuneManaging.h"
#include "VTRProtobuf/access.pb.h"

#include "Platform/IdentityService/IdentityServiceErrors.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <strings.h>

using namespace vtr;
using namespace std::chrono_literals;
using authtest::Auth0AuthTest;
using authtest::kAPIOrigin;
using authtest::onMain;
using platform::identity::AuthenticationError;
using platform::identity::Credentials;
using testsupport::HeadlessUserAgent;
namespace events = protobuf_analytics_events::v1;

namespace {

// HTTP header names compare without regard to case, hence strcasecmp. The first match wins, and a
// header that was not sent comes back as "<absent>", so one EXPECT_EQ can check presence and value
// together and a header sent empty still differs from one left out.
std::string header(const testsupport::RecordedRequest& request, const std::string& name) {
    for (const auto& [key, value] : request.headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    return "<absent>";
}

// An empty `part` is found in every text, so a secret that turns out empty makes
// expectNothingHolds fail at the first recorded event.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

/// Runs `body` on the shared executor while the test thread drives the main queue.
template <typename T, typename F>
T drive(F body) {
    // The body may need work done on the main queue, which this thread serves. Going straight to
    // blockingValue would leave that work waiting for a thread that is itself waiting, so the
    // queue is pumped until the task ends.
    auto task = platform::Task<T>::spawn(std::move(body));
    EXPECT_TRUE(platform::MainQueue::shared().runUntil([&] { return task.isFinished(); }, 60s));
    // One more turn of the main queue, so that work the task queued just before it ended has run
    // when the caller checks its effects.
    platform::MainQueue::shared().poll();
    // An error thrown by the body comes out here on the test thread, which is why tests can wrap
    // drive in a try block and catch the session's own error types.
    return task.blockingValue();
}

/// Fails for every record and every analytics event that holds one of `secrets`.
void expectNothingHolds(std::initializer_list<std::string> secrets) {
    // The records and the analytics events are kept in two places, so each is searched on its own;
    // a token that leaks into either one fails the test.
    authtest::expectNoRecordHolds(secrets);
    for (const auto& line : authtest::RecordedAnalytics::shared().sequence())
        for (const auto& secret : secrets)
            EXPECT_FALSE(contains(line, secret)) << "an event holds " << secret << ": " << line;
}

class SignInFlowTest : public Auth0AuthTest {
protected:
    // Puts a wrapper around the real Secret Service storage, through which a test can make
    // deletions fail (`refuseDeletes`). This runs before the members of a derived fixture are
    // built, so a session made in such a member initialiser already finds the wrapped storage.
    SignInFlowTest() {
        storage =
            std::make_shared<authtest::FailingStorage>(platform::security::secretServiceKeychainStorage());
    }

    /// A session of user-1 whose slot holds credentials the server issued (with `lifetime`).
    std::shared_ptr<Auth0Auth> signedIn(const std::string& key, long long lifetime = 3600) {
        // The credentials go straight into the slot named by `key`, not through a login, so the
        // session has to find them by reading its storage. Each call replaces `stored`; a test
        // with two sessions must copy the first value before it makes the second.
        auto session = session0(UserID("user-1"), key);
        server.setAccessTokenLifetime(lifetime);
        stored = issued("user-1");
        // Only the credentials in the slot get the requested lifetime. With the hour restored, a
        // renewal of a 30-second token yields one that is not about to expire again.
        server.setAccessTokenLifetime(3600);
        EXPECT_TRUE(storage->setEntry(stored.archivedData(), key));
        return session;
    }
    // The token endpoint also serves code and ID-token exchanges, so renewals are picked out by
    // grant type. The server's list grows through the whole test; callers that renew twice expect
    // a total of two, not one per step.
    std::vector<testsupport::RecordedRequest> refreshes() const {
        std::vector<testsupport::RecordedRequest> found;
        for (const auto& request : server.requests("/oauth/token"))
            if (request.field("grant_type") == "refresh_token")
                found.push_back(request);
        return found;
    }
    // `kind` is the level that a record's text begins with, such as "warn" or "error". With a
    // start position of 0, rfind can match only at the beginning, so this is a prefix test; the
    // same idiom is used on event lines below.
    std::vector<std::string> auth(const char* kind) const {
        std::vector<std::string> lines;
        for (const auto& line : authtest::records("auth"))
            if (line.rfind(kind, 0) == 0)
                lines.push_back(line);
        return lines;
    }
    static authtest::RecordedAnalytics& analytics() { return authtest::RecordedAnalytics::shared(); }

    // What the last signedIn call put in the slot. Tests compare renewed tokens with it, look for
    // its refresh token among the revoked ones and check that none of its tokens reaches a record
    // or event.
    Credentials stored;
};

} // namespace

// Web login.

TEST_F(SignInFlowTest, AGoogleLoginUpdatesTheSessionAndReportsEachStep) {
    auto session = session0();
    // Empties the slot first, so the entry found after the login can only be the one that the
    // login wrote.
    storage->deleteEntry("UserAccessTokenKey.user-1");
    session->useProvider(agent(HeadlessUserAgent::Mode::resume).factory);
    const platform::UUID loggingID;
    // The entry is given an action and a call to action but no connection or logging id. The login
    // has to fill in those two from the request, and the checks on `entries` below rely on their
    // being absent here.
    events::AccessFlowEntry entry;
    entry.set_action_type(events::ACCESS_FLOW_ENTRY_ACTION_TYPE_LOGIN);
    entry.set_cta("continue");
    LoginRequest request;
    request.connection = LoginConnection::google();
    request.authSessionLoggingUUID = loggingID;
    request.deviceCheckCookie = DeviceCheckCookie::cookie("cookie-1");
    request.accessFlowEntryEvent = std::make_shared<const events::AccessFlowEntry>(entry);
    const auto result = run<LoginResult>([&] { return session->login(request); });

    // The three generated values differ on every run, so only their length is checked: 32 bytes
    // are 256 bits, which take 43 base64url characters without padding. They are then replaced by
    // "*" so that the rest can be compared exactly.
    auto query = server.requests("/api/accounts/authorize").at(0).query;
    for (const char* generated : {"state", "nonce", "code_challenge"}) {
        EXPECT_EQ(query.at(generated).size(), 43u) << generated;
        query[generated] = "*";
    }
    const auto versions = AppVersions::current();
    // The whole map is compared, so a parameter that is added, dropped or renamed fails the test
    // just as a wrong value does. A new authorize parameter must be entered here.
    const std::map<std::string, std::string> expected{
        {"client_id", server.clientID()},
        {"response_type", "code"},
        {"redirect_uri", "com.veltra.chat://callback.test.invalid/ios/com.veltra.chat/callback"},
        {"state", "*"},
        {"nonce", "*"},
        {"code_challenge", "*"},
        {"code_challenge_method", "S256"},
        {"scope", "openid email profile offline_access model.request model.read organization.read "
                  "organization.write"},
        {"audience", std::string(kAPIOrigin) + "/v1"},
        {"connection", "google-oauth2"},
        {"prompt", "login"},
        {"ios_device_id", AppGroupSharedData::shared().deviceId().rawValue},
        {"auth_session_logging_id", loggingID.uuidString()},
        {"preauth_cookie", "cookie-1"},
        {"auth_api_migration_enabled", "true"},
        {"ios_app_version", versions.buildNumber.value_or("unknown")},
        {"ios_app_display_version", versions.displayVersion.value_or("unknown")},
        {"requester_metadata_app_version", versions.version.value_or("unknown")},
    };
    EXPECT_EQ(query, expected);
    EXPECT_TRUE(storage->getEntry("UserAccessTokenKey.user-1"));
    ASSERT_TRUE(session->authState() && session->authState()->isToken());

    const auto sequence = analytics().sequence();
    // The sequence holds named events and protobuf messages together in the order they were
    // recorded, so it can show that the entry comes before the attempt and the success message
    // comes last.
    ASSERT_EQ(sequence.size(), 4u) << ::testing::PrintToString(sequence);
    EXPECT_EQ(sequence[0].rfind("AccessFlowEntry ", 0), 0u);
    EXPECT_EQ(sequence[1].rfind("convora_ios_auth_login_attempt ", 0), 0u);
    EXPECT_EQ(sequence[2].rfind("convora_ios_auth_login_success ", 0), 0u);
    EXPECT_EQ(sequence[3].rfind("AccessFlowSuccess ", 0), 0u);
    for (const auto& named : {sequence[1], sequence[2]}) {
        EXPECT_TRUE(contains(named, "connection=google")) << named;
        EXPECT_TRUE(contains(named, "source=authScreen")) << named;
        EXPECT_TRUE(contains(named, "auth_session_logging_id=" + loggingID.uuidString())) << named;
    }
    EXPECT_TRUE(contains(sequence[2], "update_current_session=true")) << sequence[2];
    // `connection` is what the request asked for, while `authed_connection` comes from the user
    // who signed in. Here they differ: Google was asked for and the server issued a token for an
    // "auth0|" subject. The AccessFlowSuccess message below follows the second, the
    // AccessFlowEntry message the first.
    EXPECT_TRUE(contains(sequence[2], "authed_connection=auth0")) << sequence[2];
    const auto entries = analytics().messages<events::AccessFlowEntry>();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].connection(), events::ACCESS_FLOW_CONNECTION_TYPE_GOOGLE);
    EXPECT_EQ(entries[0].auth_session_logging_id(), loggingID.uuidString());
    EXPECT_EQ(entries[0].cta(), "continue");
    const auto success = analytics().messages<events::AccessFlowSuccess>().at(0);
    EXPECT_EQ(success.auth_session_logging_id(), loggingID.uuidString());
    EXPECT_EQ(success.flow_type(), events::ACCESS_FLOW_TYPE_LOGIN);
    EXPECT_EQ(success.connection_type(), events::ACCESS_FLOW_CONNECTION_TYPE_PASSWORD); // "auth0|..."

    // The authorization code and its verifier can be had only from the request the server
    // received. They count as secrets here along with the three tokens.
    const auto token = server.requests("/oauth/token").at(0);
    expectNothingHolds({result.credentials->accessToken, *result.credentials->refreshToken,
                        result.credentials->idToken, token.field("code"), token.field("code_verifier")});
}

TEST_F(SignInFlowTest, EachConnectionAndFlagShapesTheAuthorizeRequest) {
    using Expected = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        LoginConnection connection;
        const char* locale;
        std::function<void(LoginRequest&)> flags;
        Expected expected; // of the keys below; a key left out must be absent
        // Names the one callback that must be asked whether condensed redirections are on. Null
        // means that neither may be asked, and then no `hydra_flow` is expected either.
        const char* condensedFrom = nullptr;
    };
    // Only the parameters that depend on the connection, locale or flags are compared; the
    // constant ones are covered by the Google login above. A parameter missing from this list is
    // not noticed by any case, so a new flag needs its key here as well as a case.
    const char* keys[] = {"connection",
                          "screen_hint",
                          "connection_provider",
                          "ext-vtr-auto-redirect",
                          "ext-login-allow-phone",
                          "ext-signup-allow-phone",
                          "social_over_passkey",
                          "ext-use-new-phone-ui",
                          "country_code",
                          "max_age",
                          "login_hint",
                          "hydra_flow"};
    // The first two cases trace the region rule: "de_CH.UTF-8" with phone sign-up gives
    // country_code CH, while "de" with phone login has no region and sends none. The en_GB cases
    // have a region but no phone flag and send none either. Phone sign-up allows the phone on both
    // the login and sign-up pages, phone login on the login page only.
    const Case cases[] = {
        {"accountCreation, phone sign-up in a region",
         LoginConnection::accountCreation(),
         "de_CH.UTF-8",
         [](LoginRequest& r) { r.enablePhoneSignup = true; },
         {{"connection", "Username-Password-Authentication"},
          {"screen_hint", "signup"},
          {"ext-login-allow-phone", "true"},
          {"ext-signup-allow-phone", "true"},
          {"country_code", "CH"},
          {"hydra_flow", "condense"}},
         "signup"},
        {"unifiedAuth, phone login without a region",
         LoginConnection::unifiedAuth(),
         "de",
         [](LoginRequest& r) { r.enablePhoneLogin = true; },
         {{"screen_hint", "login_or_signup"}, {"ext-login-allow-phone", "true"}}},
        {"all, not updating the session, with a hint",
         LoginConnection::all(),
         "en_GB",
         [](LoginRequest& r) {
             // Without this update the login still succeeds and returns its credentials, but the
             // slot must stay empty and the success event must say update_current_session=false.
             // The loop derives both expectations from this field.
             r.shouldUpdateCurrentAuthSession = false;
             r.loginHint = "someone@example.test";
             r.enableAutoRedirectOverride = true;
         },
         {{"max_age", "0"},
          {"login_hint", "someone@example.test"},
          {"ext-vtr-auto-redirect", "true"},
          {"hydra_flow", "condense"}},
         "login"},
        {"sso(acme), social over passkey, new phone pages",
         LoginConnection::sso("acme"),
         "en_GB",
         [](LoginRequest& r) {
             r.preferSocialToPasskey = true;
             r.enableNewPhoneUI = true;
         },
         {{"connection", "acme"},
          {"connection_provider", "2"},
          {"social_over_passkey", "true"},
          {"ext-use-new-phone-ui", "true"}}},
        {"microsoft, no flags",
         LoginConnection::microsoft(),
         "en_GB",
         [](LoginRequest&) {},
         {{"connection", "windowslive"}}},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        analytics().clear();
        testsupport::ScopedEnvironment locale{"LC_ALL", c.locale};
        // Each case has a slot of its own, so an entry found after the login belongs to that case
        // and the one login that must not write can be told from the others.
        const auto key = "Case-" + std::to_string(++index);
        auto session = session0(UserID("user-1"), key);
        session->useProvider(agent(HeadlessUserAgent::Mode::resume).factory);
        std::vector<std::string> asked;
        LoginRequest request;
        request.connection = c.connection;
        // Both callbacks answer true and note their name, so `asked` shows which one was consulted
        // and how often. A login that asks both, or the same one twice, fails the comparison.
        request.checkIfCondensedRedirectionsEnabledForSignup = [&] {
            asked.push_back("signup");
            return true;
        };
        request.checkIfCondensedRedirectionsEnabledForLogin = [&] {
            asked.push_back("login");
            return true;
        };
        // Applied after the connection and callbacks are set, so a case can change whatever it
        // needs in the request before the login reads it.
        c.flags(request);
        run<LoginResult>([&] { return session->login(request); });

        // The server keeps the requests of earlier cases too, so the latest one is taken, not the
        // first.
        const auto query = server.requests("/api/accounts/authorize").back().query;
        Expected seen;
        // Copies only the listed keys that are present. A key absent from the query stays absent
        // from `seen`, so the comparison also fails when a case sends a parameter it does not
        // expect.
        for (const char* name : keys)
            if (auto found = query.find(name); found != query.end())
                seen[name] = found->second;
        EXPECT_EQ(seen, c.expected);
        EXPECT_EQ(asked,
                  c.condensedFrom ? std::vector<std::string>{c.condensedFrom} : std::vector<std::string>{});
        const bool updates = request.shouldUpdateCurrentAuthSession;
        EXPECT_EQ(storage->getEntry(key).has_value(), updates);
        const auto lines = analytics().lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(
            contains(lines[1], updates ? "update_current_session=true" : "update_current_session=false"))
            << lines[1];
        // The Secret Service outlives the test process, so each case removes what its login
        // stored.
        storage->deleteEntry(key);
    }
}

TEST_F(SignInFlowTest, ACancellationIsNoFailureAndAFailedLoginStoresNothing) {
    // The three cases fail at different points: the user closes the page, the page succeeds but
    // the token names another user, and Apple is turned down before any page opens. In each of
    // them the slot must be left as it was and one attempt event must be followed by one outcome.
    struct Case {
        const char* name;
        LoginConnection connection;
        HeadlessUserAgent::Mode mode;
        std::string subject;
        AuthError::Case expected;
        const char* event;     // the login's last named event
        const char* record;    // the login's record
        // Left empty for a cancellation, which has no error code; the loop then checks the
        // native_apple_signin property instead.
        const char* code = ""; // "code" of a login_failure
    };
    const Case cases[] = {
        {"the page closed", LoginConnection::google(), HeadlessUserAgent::Mode::close, "user-1",
         AuthError::Case::userCancelled, "convora_ios_auth_login_cancelled",
         "info User cancelled out of the login flow (connection:google, native_apple_signin:false)"},
        {"another user's token", LoginConnection::google(), HeadlessUserAgent::Mode::resume, "user-2",
         AuthError::Case::mismatchedUserID, "convora_ios_auth_login_failure",
         "error Login failure (connection:google) (enableAutoRedirectOverride:false) "
         "(enablePhoneLogin:false)",
         "1"},
        {"apple has no web login", LoginConnection::apple(), HeadlessUserAgent::Mode::resume, "user-1",
         AuthError::Case::webAuthFailed, "convora_ios_auth_login_failure",
         "error Login failure (connection:apple) (enableAutoRedirectOverride:false) (enablePhoneLogin:false)",
         "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testhooks::programRecorder()->clear();
        analytics().clear();
        auto session = signedIn("UserAccessTokenKey.user-1");
        // The slot is filled beforehand and compared as a whole afterwards. That catches a failed
        // login that deletes the existing credentials as well as one that overwrites them.
        const auto before = storage->getEntry("UserAccessTokenKey.user-1");
        // The request list carries over from case to case, so the Apple case compares counts
        // instead of expecting zero.
        const auto pages = server.requests("/api/accounts/authorize").size();
        // The session is bound to user-1. When the server signs in user-2, the page and the
        // exchange go through and only the comparison of user ids stops the login, before anything
        // is stored.
        server.setAuthorizingSubject(c.subject);
        session->useProvider(agent(c.mode).factory);
        LoginRequest request;
        request.connection = c.connection;
        std::optional<AuthError> thrown;
        try {
            run<LoginResult>([&] { return session->login(request); });
        } catch (const AuthError& error) {
            thrown = error;
        }
        // A login that wrongly succeeds leaves `thrown` empty and stops here, before it is
        // dereferenced.
        ASSERT_TRUE(thrown);
        EXPECT_EQ(thrown->kind(), c.expected);
        EXPECT_EQ(storage->getEntry("UserAccessTokenKey.user-1"), before);
        const auto lines = analytics().lines();
        ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines); // login_attempt, then one outcome
        EXPECT_EQ(lines[1].rfind(c.event, 0), 0u) << lines[1];
        if (*c.code) {
            // The spaces on both sides make the code match as a whole value: " code=1 " is not
            // found in " code=10 ".
            EXPECT_TRUE(contains(lines[1], std::string(" code=") + c.code + " ")) << lines[1];
        } else {
            EXPECT_TRUE(contains(lines[1], "native_apple_signin=false")) << lines[1];
        }
        const auto records = authtest::records("auth");
        ASSERT_EQ(records.size(), 1u) << ::testing::PrintToString(records);
        EXPECT_EQ(records[0].rfind(c.record, 0), 0u) << records[0];
        if (c.connection == LoginConnection::apple()) {
            EXPECT_EQ(server.requests("/api/accounts/authorize").size(), pages); // no page opened
        }
        expectNothingHolds({stored.accessToken, stored.idToken, *stored.refreshToken});
    }
    server.setAuthorizingSubject("user-1");
}

// The factory that should supply the web page throws instead, which lets errors of the native
// Apple sign-in and of device enrollment enter the login's own failure handling without either of
// those being present.
TEST_F(SignInFlowTest, InjectedFailuresReachTheNativeAndManagedDeviceBranches) {
    struct Case {
        const char* name;
        LoginConnection connection;
        std::function<void()> fail;
        std::optional<AuthError::Case> expected; // none: the injected error itself
        const char* event;
    };
    // A cancellation from either source becomes userCancelled and a cancelled event, told apart by
    // native_apple_signin: true for the Apple domain with code 1001, false for the enrollment
    // error. Other failures, such as code 1000 in the same Apple domain, keep their type and are
    // reported with their own code and domain.
    const Case cases[] = {
        {"the native Apple sign-in cancelled", LoginConnection::google(),
         [] { throw platform::GenericError("ASAuthorizationErrorDomain", 1001, "cancelled"); },
         AuthError::Case::userCancelled,
         "convora_ios_auth_login_cancelled connection=google native_apple_signin=true"},
        {"the managed-device enrollment cancelled", LoginConnection::google(),
         [] { throw IntuneError(IntuneError::Case::userCancelled); }, AuthError::Case::userCancelled,
         "convora_ios_auth_login_cancelled connection=google native_apple_signin=false"},
        {"another enrollment failure", LoginConnection::microsoft(),
         [] { throw IntuneError(IntuneError::Case::missingUI); }, std::nullopt,
         "convora_ios_auth_login_failure code=1 connection=microsoft domain=VTRIntune.IntuneError"},
        {"the native Apple sign-in failed otherwise", LoginConnection::google(),
         [] { throw platform::GenericError("ASAuthorizationErrorDomain", 1000, "failed"); }, std::nullopt,
         "convora_ios_auth_login_failure code=1000 connection=google domain=ASAuthorizationErrorDomain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        analytics().clear();
        auto session = session0(UserID("user-1"), "Injected");
        session->useProvider([&](const platform::URL&, platform::identity::WebAuthCompletion)
                                 -> std::shared_ptr<platform::identity::WebAuthUserAgent> {
            // Throws in each of the cases, so the return after it only serves the declared return
            // type.
            c.fail();
            return nullptr;
        });
        LoginRequest request;
        request.connection = c.connection;
        try {
            run<LoginResult>([&] { return session->login(request); });
            ADD_FAILURE() << "signed in";
        } catch (const AuthError& error) {
            // With no expected kind the optional is empty and no AuthError can equal it, so an
            // injected error that was wrongly translated fails here. The handler below makes the
            // opposite check: an error that arrives untranslated must belong to a case without an
            // expected kind.
            EXPECT_EQ(std::optional(error.kind()), c.expected);
        } catch (const platform::Error& error) {
            EXPECT_FALSE(c.expected) << error.domain();
        }
        const auto lines = analytics().lines();
        ASSERT_EQ(lines.size(), 2u);
        // The expectation is split at spaces. Its first word has to open the event line; each of
        // the others has to occur somewhere after a space, so the order of the properties and any
        // further ones do not matter.
        std::istringstream expected(c.event);
        std::string part;
        expected >> part;
        EXPECT_EQ(lines[1].rfind(part + " ", 0), 0u) << lines[1];
        while (expected >> part)
            EXPECT_TRUE(contains(lines[1], " " + part)) << part << " in " << lines[1];
        EXPECT_FALSE(storage->getEntry("Injected"));
    }
}

TEST(LoginErrorDescription, AddressesAndTheAppleRelayDomainsAreFlagged) {
    struct Case {
        std::string message;
        bool email, appleProxy;
    };
    // The relay flag requires an address in one of the given domains, compared without regard to
    // case, as "ICloud.com" shows. An ordinary address sets only the email flag, and a lone "@"
    // between spaces is no address.
    const Case cases[] = {
        {"no account for someone@ICloud.com", true, true},
        {"no account for x@privaterelay.appleid.com", true, true},
        {"no account for someone@example.test", true, false},
        {"no account @ all", false, false},
    };
    const auto domains = Auth0Auth::appleMailDomainsFromEnvironment();
    for (const auto& c : cases) {
        const auto described =
            describeLoginError(std::make_exception_ptr(platform::GenericError("D", 7, c.message)), domains);
        EXPECT_EQ(described.includesEmail, c.email) << c.message;
        EXPECT_EQ(described.includesAppleProxyEmail, c.appleProxy) << c.message;
        EXPECT_EQ(described.code, "7");
        EXPECT_EQ(described.domain, "D");
    }
    // A web-login error has no number to report, so its code is the name of its kind, whereas the
    // generic errors above give their number as text: 7 becomes "7".
    const auto webAuth = describeLoginError(std::make_exception_ptr(platform::identity::WebAuthError(
                                                platform::identity::WebAuthErrorKind::other)),
                                            domains);
    EXPECT_EQ(webAuth.code, "other");
    EXPECT_EQ(webAuth.domain, "IdentityService.WebAuthError");
}

// Renewal.

TEST_F(SignInFlowTest, OverlappingRenewalsShareOneRefreshAndReportOneFlow) {
    auto session = signedIn("Renewal");
    // Holding the server's answer keeps the first renewal in flight for as long as the test needs,
    // so that the second caller is certain to overlap with it.
    server.holdTokenAnswers(true);
    // The first caller names no trigger: both of its flow's events say MANUAL, each with a warning.
    auto first = platform::Task<Token>::spawn([&] {
        return session->forceRenewCredentials(events::ACCESS_TOKEN_REFRESH_TRIGGER_TYPE_UNSPECIFIED);
    });
    // Waiting until the request has reached the server settles which caller began the flow.
    // Spawned together, either could come first, and the trigger expectations below would be a
    // matter of chance.
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return refreshes().size() == 1; }, 60s));
    auto second = platform::Task<Token>::spawn([&] {
        return session->forceRenewCredentials(events::ACCESS_TOKEN_REFRESH_TRIGGER_TYPE_UNAUTHORIZED_REQUEST);
    });
    // The joining caller sends nothing to the server, so its request event is the only sign that
    // it has arrived. The answer may be released only after that.
    ASSERT_TRUE(platform::MainQueue::shared().runUntil(
        [&] { return analytics().messages<events::AccessTokenRefreshRequest>().size() == 2; }, 60s));
    // The test clock moves only here between the start and end of the flow, so the reported
    // latency is exactly 1500 ms however long the test really takes.
    clock.advance(1500ms);
    server.holdTokenAnswers(false);
    ASSERT_TRUE(platform::MainQueue::shared().runUntil(
        [&] { return first.isFinished() && second.isFinished(); }, 60s));
    const auto token = first.blockingValue();
    EXPECT_EQ(second.blockingValue(), token);
    EXPECT_NE(token.accessToken.wrappedValue, stored.accessToken);

    const auto sent = refreshes();
    // Two callers, one request on the wire. A second one would send a refresh token that the first
    // has already used up.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(header(sent[0], "VTR-Device-Id"), Auth::deviceIDHeader().second);
    const auto requests = analytics().messages<events::AccessTokenRefreshRequest>();
    const auto results = analytics().messages<events::AccessTokenRefreshResult>();
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_EQ(results.size(), 1u);
    // One id ties the flow's events together, and the attempt id equals it. Its 36 characters are
    // the text form of a UUID: 32 hexadecimal digits and four hyphens.
    const auto flow = requests[0].refresh_flow_id();
    EXPECT_EQ(flow.size(), 36u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.refresh_flow_id(), flow);
        EXPECT_EQ(request.refresh_attempt_id(), flow);
        EXPECT_EQ(request.auth_session_logging_id(), *session->authSessionLoggingID());
        EXPECT_EQ(request.execution_context_type(),
                  events::ACCESS_TOKEN_REFRESH_EXECUTION_CONTEXT_TYPE_MAIN_APP);
    }
    // The caller that starts the flow reports false and the one that joins it reports true. The
    // single result event belongs to the flow, so it carries the starter's trigger, not the
    // joiner's.
    EXPECT_FALSE(requests[0].requested_idempotent_refresh());
    EXPECT_TRUE(requests[1].requested_idempotent_refresh());
    EXPECT_EQ(requests[0].trigger_type(), events::ACCESS_TOKEN_REFRESH_TRIGGER_TYPE_MANUAL);
    EXPECT_EQ(requests[1].trigger_type(), events::ACCESS_TOKEN_REFRESH_TRIGGER_TYPE_UNAUTHORIZED_REQUEST);
    EXPECT_EQ(results[0].refresh_flow_id(), flow);
    EXPECT_EQ(results[0].refresh_attempt_id(), flow);
    EXPECT_EQ(results[0].trigger_type(), events::ACCESS_TOKEN_REFRESH_TRIGGER_TYPE_MANUAL);
    EXPECT_EQ(results[0].result_type(), events::ACCESS_TOKEN_REFRESH_RESULT_TYPE_SUCCESS);
    EXPECT_FALSE(results[0].is_irrecoverable());
    EXPECT_EQ(results[0].latency_ms(), 1500u);
    EXPECT_FALSE(results[0].has_elapsed_time_ms());
    // One warning belongs to the request event and one to the result event of the first caller.
    // The joiner named a trigger and adds none.
    EXPECT_EQ(auth("warn"),
              std::vector<std::string>(
                  2, "warn Unexpected unspecified token refresh trigger; defaulting to manual"));
    ASSERT_TRUE(session->authState() && session->authState()->isToken());
    EXPECT_EQ(*session->authState()->tokenValue(), token);

    // A caller after the flow ended starts a new one.
    drive<Token>(
        [&] { return session->forceRenewCredentials(events::ACCESS_TOKEN_REFRESH_TRIGGER_TYPE_MANUAL); });
    const auto later = analytics().messages<events::AccessTokenRefreshRequest>();
    ASSERT_EQ(later.size(), 3u);
    // The shared renewal has to be forgotten once it ends. If it were kept, this call would be
    // handed the old result, with the old flow id and the idempotent mark.
    EXPECT_NE(later[2].refresh_flow_id(), flow);
    EXPECT_FALSE(later[2].requested_idempotent_refresh());
    expectNothingHolds({stored.accessToken, *stored.refreshToken, token.accessToken.wrappedValue,
                        sent[0].field("refresh_token")});
}

TEST_F(SignInFlowTest, OnlyANestedRefreshTokenCodeIn401LogsTheUserOut) {
    struct Case {
        int status;
        const char* body;
        bool irrecoverable;
    };
    // Both conditions have to hold: status 401 and a refresh-token code nested under "error". The
    // same code as a plain string, the same body with status 400 and another nested code with 401
    // are ordinary failures that keep the user signed in.
    const Case cases[] = {
        {401, R"({"error":{"code":"refresh_token_reused"}})", true},
        {401, R"({"error":{"code":"refresh_token_expired"}})", true},
        {401, R"({"error":"refresh_token_expired"})", false},
        {400, R"({"error":{"code":"refresh_token_expired"}})", false},
        {401, R"({"error":{"code":"invalid_grant"}})", false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        analytics().clear();
        const auto key = "Irrecoverable-" + std::to_string(++index);
        auto session = signedIn(key);
        int logoutTasks = 0;
        // The session's logout hook only counts here, which shows that a forced logout runs the
        // same hook as one the user asks for, and runs it once.
        session->setOnLogout([&]() -> platform::Awaitable<void> {
            ++logoutTasks;
            co_return;
        });
        // Earlier cases may have revoked a token already, so the number expected afterwards is
        // relative to this one.
        const auto revocations = server.requests("/oauth/revoke").size();
        server.scriptTokenAnswer(c.status, c.body);
        try {
            drive<Token>([&] {
                return session->forceRenewCredentials(events::ACCESS_TOKEN_REFRESH_TRIGGER_TYPE_NEAR_EXPIRY);
            });
            ADD_FAILURE() << "renewed";
        } catch (const AuthenticationError& error) {
            // The caller gets the server's error in every case, even where the failure has also
            // logged the user out on the way.
            EXPECT_EQ(error.statusCode(), c.status);
        }
        const auto results = analytics().messages<events::AccessTokenRefreshResult>();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].result_type(), events::ACCESS_TOKEN_REFRESH_RESULT_TYPE_FAILURE);
        EXPECT_EQ(results[0].is_irrecoverable(), c.irrecoverable);
        const auto logouts = analytics().messages<events::AccessLogoutAction>();
        EXPECT_EQ(logouts.size(), c.irrecoverable ? 1u : 0u);
        EXPECT_EQ(logoutTasks, c.irrecoverable ? 1 : 0);
        EXPECT_EQ(server.requests("/oauth/revoke").size(), revocations + (c.irrecoverable ? 1 : 0));
        // After a failure that may pass, the credentials stay in the slot so that a later renewal
        // can use them; after an irrecoverable one they must be gone.
        EXPECT_EQ(storage->getEntry(key).has_value(), !c.irrecoverable);
        if (c.irrecoverable) {
            // No user action led to this logout, so its location stays unspecified and its reason
            // says that the system forced it because a token refresh failed.
            EXPECT_EQ(logouts[0].logout_type(), events::ACCESS_LOGOUT_TYPE_SYSTEM_FORCED_LOGOUT);
            EXPECT_EQ(logouts[0].location(), events::ACCESS_LOGOUT_ACTION_LOCATION_UNSPECIFIED);
            EXPECT_EQ(logouts[0].reason_v2(),
                      events::ACCESS_LOGOUT_REASON_V2_UNINTENTIONAL_SYSTEM_FORCED_TOKEN_REFRESH_FAILURE);
            EXPECT_TRUE(server.isRevoked(*stored.refreshToken));
            EXPECT_EQ(header(server.requests("/oauth/revoke").back(), "VTR-Device-Id"),
                      Auth::deviceIDHeader().second);
            ASSERT_TRUE(session->authState());
            EXPECT_EQ(*session->authState(), AuthState::noToken());
        }
    }
}

TEST_F(SignInFlowTest, ATokenExpiringDuringAForcedRenewalIsRefreshedOnce) {
    // Inside the 60 seconds a read asks for: reading it first would refresh it once more.
    auto session = signedIn("Expiring", 30);
    const auto renewed = drive<Token>(
        [&] { return session->forceRenewCredentials(events::ACCESS_TOKEN_REFRESH_TRIGGER_TYPE_MANUAL); });
    EXPECT_EQ(refreshes().size(), 1u);
    EXPECT_TRUE(analytics().messages<events::AccessLogoutAction>().empty());

    // A read that finds the token expiring while a forced renewal runs joins it at the store's
    // refresh lock instead of sending the rotated-away refresh token again.
    signedIn("Expiring", 30);
    server.holdTokenAnswers(true);
    auto forced = platform::Task<Token>::spawn(
        [&] { return session->forceRenewCredentials(events::ACCESS_TOKEN_REFRESH_TRIGGER_TYPE_MANUAL); });
    // The count includes the renewal from the first half of the test, so two means that the forced
    // one has now reached the server.
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return refreshes().size() == 2; }, 60s));
    auto read = platform::Task<AuthUsageMethod>::spawn([&] { return session->usageMethod(); });
    // Nothing here waits for the read to reach the lock. A read that starts late finds the renewed
    // token, good for an hour and far outside the 60-second margin, so either order must end with
    // the same token and with two refreshes in total.
    server.holdTokenAnswers(false);
    ASSERT_TRUE(platform::MainQueue::shared().runUntil(
        [&] { return forced.isFinished() && read.isFinished(); }, 60s));
    EXPECT_EQ(read.blockingValue().tokenValue(), forced.blockingValue());
    EXPECT_NE(forced.blockingValue(), renewed);
    EXPECT_EQ(refreshes().size(), 2u);
    EXPECT_TRUE(analytics().messages<events::AccessLogoutAction>().empty());
}

TEST(TokenRefreshRules, TriggersContextsAndLatencies) {
    testhooks::programRecorder()->clear();
    // A trigger that is known and not unspecified passes through unchanged and without a warning;
    // the empty record list matters as much as the value.
    EXPECT_EQ(normalizedTokenRefreshTrigger(events::ACCESS_TOKEN_REFRESH_TRIGGER_TYPE_SCHEDULED_RETRY),
              events::ACCESS_TOKEN_REFRESH_TRIGGER_TYPE_SCHEDULED_RETRY);
    EXPECT_TRUE(authtest::records("auth").empty());
    // 99 has no enumerator, as when a value comes from a newer schema. It falls back to MANUAL,
    // and the warning keeps the raw number because the event no longer shows it.
    EXPECT_EQ(normalizedTokenRefreshTrigger(static_cast<events::AccessTokenRefreshTriggerType>(99)),
              events::ACCESS_TOKEN_REFRESH_TRIGGER_TYPE_MANUAL);
    EXPECT_EQ(
        authtest::records("auth"),
        std::vector<std::string>{"warn Unexpected token refresh trigger rawValue: 99; defaulting to manual"});

    testsupport::TemporaryDirectory directory;
    // Makes a directory that passes for a bundle, with an Info.plist holding the given keys. With
    // no keys it writes no Info.plist at all, so the directory's name is then the only thing to
    // judge by.
    const auto bundle = [&](const std::string& name, const std::string& dictionaries) {
        const auto path = directory.path() / name;
        std::filesystem::create_directories(path);
        if (!dictionaries.empty())
            std::ofstream(path / "Info.plist")
                << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)" << dictionaries
                << "</dict></plist>";
        return platform::Bundle::at(path);
    };
    const auto entry = [](const char* dictionary, const char* key, const char* value) {
        return std::string("<key>") + dictionary + "</key><dict><key>" + key + "</key><string>" + value +
               "</string></dict>";
    };
    struct Case {
        const char* name;
        std::string dictionaries;
        events::AccessTokenRefreshExecutionContextType expected;
    };
    // Either spelling of the widget extension point is recognised, and "Old" shows that the plist
    // suffices without an .appex suffix. "Bare.appex" shows the reverse: the suffix alone makes it
    // an extension of unknown kind. In "App.app" the identifier stands outside the extension
    // dictionary and is ignored.
    const Case cases[] = {
        {"Widget.appex", entry("NSExtension", "NSExtensionPointIdentifier", "com.apple.widgetkit-extension"),
         events::ACCESS_TOKEN_REFRESH_EXECUTION_CONTEXT_TYPE_WIDGET_EXTENSION},
        {"Old", entry("NSExtension", "NSExtensionPointIdentifier", "com.apple.widget-extension"),
         events::ACCESS_TOKEN_REFRESH_EXECUTION_CONTEXT_TYPE_WIDGET_EXTENSION},
        {"Share", entry("EXAppExtensionAttributes", "EXExtensionPointIdentifier", "com.apple.share-services"),
         events::ACCESS_TOKEN_REFRESH_EXECUTION_CONTEXT_TYPE_APP_EXTENSION_OTHER},
        {"Bare.appex", "", events::ACCESS_TOKEN_REFRESH_EXECUTION_CONTEXT_TYPE_APP_EXTENSION_OTHER},
        {"App.app", "<key>NSExtensionPointIdentifier</key><string>not-inside</string>",
         events::ACCESS_TOKEN_REFRESH_EXECUTION_CONTEXT_TYPE_MAIN_APP},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tokenRefreshExecutionContext(*bundle(c.name, c.dictionaries)), c.expected) << c.name;

    // The event field holds 32 unsigned bits, so values are clamped, not wrapped. A clock that
    // went backwards gives 0, 4294967295 is the largest value kept as it is, and 200 years, about
    // 6.3 trillion ms, gives that same maximum.
    EXPECT_EQ(refreshLatencyMilliseconds(-5ms), 0u);
    EXPECT_EQ(refreshLatencyMilliseconds(1500ms), 1500u);
    EXPECT_EQ(refreshLatencyMilliseconds(4294967295ms), 4294967295u);
    EXPECT_EQ(refreshLatencyMilliseconds(std::chrono::hours(24 * 365 * 200)), 4294967295u);
}

// Logout.

TEST_F(SignInFlowTest, ALogoutRevokesWithTheDeviceHeaderAfterEveryLogoutTask) {
    auto session = signedIn("UserAccessTokenKey.user-1");
    auto facade = Auth::make(session, clock);
    std::vector<std::size_t> revocationsSeenByTasks;
    std::mutex mutex;
    // Each task notes how many revocations the server had seen when it ran. Two zeros afterwards
    // prove that both the transient and the persistent task ran, and that the refresh token was
    // still valid for them.
    const auto task = [&]() -> platform::Awaitable<void> {
        const auto seen = server.requests("/oauth/revoke").size();
        std::lock_guard lock(mutex); // the tasks run side by side
        revocationsSeenByTasks.push_back(seen);
        co_return;
    };
    facade->logoutTasks = {{Auth::TaskType::transient, task}, {Auth::TaskType::persistent, task}};
    // No reason is passed, so the logout has to derive one from the location; the account switcher
    // menu gives the account-switch reason checked below.
    onMain<void>([&] {
        return facade->logOut(nullptr, events::ACCESS_LOGOUT_TYPE_USER_INITIATED,
                              events::ACCESS_LOGOUT_ACTION_LOCATION_ACCOUNT_SWITCHER_MENU, std::nullopt,
                              true);
    });
    EXPECT_EQ(revocationsSeenByTasks, (std::vector<std::size_t>{0, 0}));
    const auto revocations = server.requests("/oauth/revoke");
    ASSERT_EQ(revocations.size(), 1u);
    EXPECT_EQ(header(revocations[0], "VTR-Device-Id"), Auth::deviceIDHeader().second);
    EXPECT_TRUE(server.isRevoked(*stored.refreshToken));
    EXPECT_FALSE(storage->getEntry("UserAccessTokenKey.user-1"));
    EXPECT_EQ(session->authState(), AuthState::noToken());

    const auto sequence = analytics().sequence();
    // The named event precedes the protobuf message. The message sets only reason_v2 and leaves
    // the older reason field unset.
    ASSERT_EQ(sequence.size(), 2u) << ::testing::PrintToString(sequence);
    EXPECT_EQ(sequence[0].rfind("convora_ios_auth_logout auth_session_logging_id=", 0), 0u) << sequence[0];
    const auto action = analytics().messages<events::AccessLogoutAction>().at(0);
    EXPECT_EQ(action.reason_v2(), events::ACCESS_LOGOUT_REASON_V2_INTENTIONAL_USER_INITIATED_ACCOUNT_SWITCH);
    EXPECT_FALSE(action.has_reason());
    expectNothingHolds({stored.accessToken, *stored.refreshToken, stored.idToken});
}

TEST(LogoutAction, TheReasonComesFromTheCallerElseFromAUserInitiatedLocation) {
    using L = events::AccessLogoutActionLocation;
    using R = events::AccessLogoutReasonV2;
    // Grouped by outcome, error screens give a recoverable auth error, account deletion,
    // environment change and account switching have reasons of their own, and the rest count as a
    // manual logout. The key is an int so that 77, which has no enumerator, can stand for an
    // unknown location; it too falls back to manual logout.
    const std::pair<int, R> locations[] = {
        {events::ACCESS_LOGOUT_ACTION_LOCATION_UNSPECIFIED,
         events::ACCESS_LOGOUT_REASON_V2_INTENTIONAL_USER_INITIATED_MANUAL_LOGOUT},
        {events::ACCESS_LOGOUT_ACTION_LOCATION_SSO_CATCH_ALL_MODAL,
         events::ACCESS_LOGOUT_REASON_V2_UNINTENTIONAL_USER_INITIATED_RECOVERABLE_AUTH_ERROR},
        {events::ACCESS_LOGOUT_ACTION_LOCATION_INVALID_ACCOUNT_MODAL,
         events::ACCESS_LOGOUT_REASON_V2_UNINTENTIONAL_USER_INITIATED_RECOVERABLE_AUTH_ERROR},
        {events::ACCESS_LOGOUT_ACTION_LOCATION_PROFILE_DROP_DOWN,
         events::ACCESS_LOGOUT_REASON_V2_INTENTIONAL_USER_INITIATED_MANUAL_LOGOUT},
        {events::ACCESS_LOGOUT_ACTION_LOCATION_SETTINGS_MODAL_LOG_OUT_ALL,
         events::ACCESS_LOGOUT_REASON_V2_INTENTIONAL_USER_INITIATED_MANUAL_LOGOUT},
        {events::ACCESS_LOGOUT_ACTION_LOCATION_SETTINGS_MODAL_LOG_OUT_THIS_DEVICE,
         events::ACCESS_LOGOUT_REASON_V2_INTENTIONAL_USER_INITIATED_MANUAL_LOGOUT},
        {events::ACCESS_LOGOUT_ACTION_LOCATION_QUIET_HOURS_BLOCK_MODAL,
         events::ACCESS_LOGOUT_REASON_V2_INTENTIONAL_USER_INITIATED_MANUAL_LOGOUT},
        {events::ACCESS_LOGOUT_ACTION_LOCATION_DISALLOWED_BUILD_MODAL,
         events::ACCESS_LOGOUT_REASON_V2_INTENTIONAL_USER_INITIATED_MANUAL_LOGOUT},
        {events::ACCESS_LOGOUT_ACTION_LOCATION_ACCOUNT_ERROR_VIEW,
         events::ACCESS_LOGOUT_REASON_V2_UNINTENTIONAL_USER_INITIATED_RECOVERABLE_AUTH_ERROR},
        {events::ACCESS_LOGOUT_ACTION_LOCATION_ACCOUNT_DELETION_REQUIRED_LOGIN_CONFIRMATION_DIALOG,
         events::ACCESS_LOGOUT_REASON_V2_INTENTIONAL_USER_INITIATED_ACCOUNT_DELETED},
        {events::ACCESS_LOGOUT_ACTION_LOCATION_BACKEND_ENVIRONMENT_CHANGE_ALERT,
         events::ACCESS_LOGOUT_REASON_V2_INTENTIONAL_USER_INITIATED_BACKEND_ENVIRONMENT_CHANGE},
        {events::ACCESS_LOGOUT_ACTION_LOCATION_ONBOARDING_FLOW,
         events::ACCESS_LOGOUT_REASON_V2_INTENTIONAL_USER_INITIATED_MANUAL_LOGOUT},
        {events::ACCESS_LOGOUT_ACTION_LOCATION_SETTINGS_SCREENS,
         events::ACCESS_LOGOUT_REASON_V2_INTENTIONAL_USER_INITIATED_MANUAL_LOGOUT},
        {events::ACCESS_LOGOUT_ACTION_LOCATION_CONTINUE_CONVERSATION_SIGN_OUT_PROMPT,
         events::ACCESS_LOGOUT_REASON_V2_INTENTIONAL_USER_INITIATED_ACCOUNT_SWITCH},
        {events::ACCESS_LOGOUT_ACTION_LOCATION_NO_AUTH_TO_SIGNUP,
         events::ACCESS_LOGOUT_REASON_V2_INTENTIONAL_USER_INITIATED_ACCOUNT_SWITCH},
        {events::ACCESS_LOGOUT_ACTION_LOCATION_ACCOUNT_DELETION_SUCCESS_ALERT,
         events::ACCESS_LOGOUT_REASON_V2_INTENTIONAL_USER_INITIATED_ACCOUNT_DELETED},
        {events::ACCESS_LOGOUT_ACTION_LOCATION_ACCOUNT_SWITCHER_MENU,
         events::ACCESS_LOGOUT_REASON_V2_INTENTIONAL_USER_INITIATED_ACCOUNT_SWITCH},
        {77, events::ACCESS_LOGOUT_REASON_V2_INTENTIONAL_USER_INITIATED_MANUAL_LOGOUT},
    };
    for (const auto& [location, reason] : locations) {
        const auto action =
            makeLogoutAction(events::ACCESS_LOGOUT_TYPE_USER_INITIATED, static_cast<L>(location), {});
        EXPECT_EQ(action.reason_v2(), reason) << location;
        // The location is sent as it was given, even the unknown 77; only the reason falls back.
        EXPECT_EQ(action.location(), location);
        EXPECT_FALSE(action.has_reason());
        // A system-forced logout derives nothing; a given reason is sent as it is.
        EXPECT_FALSE(
            makeLogoutAction(events::ACCESS_LOGOUT_TYPE_SYSTEM_FORCED_LOGOUT, static_cast<L>(location), {})
                .has_reason_v2());
        EXPECT_EQ(
            makeLogoutAction(events::ACCESS_LOGOUT_TYPE_USER_INITIATED, static_cast<L>(location),
                             events::ACCESS_LOGOUT_REASON_V2_UNINTENTIONAL_SYSTEM_FORCED_ONBOARDING_ERROR)
                .reason_v2(),
            events::ACCESS_LOGOUT_REASON_V2_UNINTENTIONAL_SYSTEM_FORCED_ONBOARDING_ERROR);
    }
}

TEST_F(SignInFlowTest, ALogoutThatCannotRevokeStillEndsTheSession) {
    auto reachable = signedIn("Offline-1");
    // The next signedIn call overwrites `stored`, so the first session's tokens are copied now for
    // the final check that no secret was logged.
    const auto first = stored;
    auto undeletable = signedIn("Offline-2");
    const auto second = stored;
    for (auto* session : {&reachable, &undeletable})
        (*session)->setOnLogout([]() -> platform::Awaitable<void> { co_return; });
    // Stopped only after both sessions have their credentials, because issuing those needs the
    // server. From here on each revocation fails.
    server.stop();

    onMain<void>([&] {
        return reachable->logOut(events::ACCESS_LOGOUT_TYPE_USER_INITIATED,
                                 events::ACCESS_LOGOUT_ACTION_LOCATION_PROFILE_DROP_DOWN);
    });
    // The local entry goes even though the server could not be told, and the failure is recorded
    // as one error instead of being thrown to the caller.
    EXPECT_FALSE(storage->getEntry("Offline-1"));
    const auto errors = auth("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("error Failed to revoke credentials on logout", 0), 0u) << errors[0];
    EXPECT_EQ(reachable->authState(), AuthState::noToken());

    // Deletion fails too: the kept item never signs the user back in.
    storage->refuseDeletes = true;
    onMain<void>([&] {
        return undeletable->logOut(events::ACCESS_LOGOUT_TYPE_USER_INITIATED,
                                   events::ACCESS_LOGOUT_ACTION_LOCATION_PROFILE_DROP_DOWN);
    });
    // The entry is still there, so signing out cannot rest on deletion alone. The session has to
    // remember that it was logged out, and the read that follows must throw instead of picking the
    // kept credentials up again.
    EXPECT_TRUE(storage->getEntry("Offline-2"));
    EXPECT_EQ(undeletable->authState(), AuthState::noToken());
    try {
        run<AuthUsageMethod>([&] { return undeletable->usageMethod(); });
        ADD_FAILURE() << "signed back in";
    } catch (const AuthError& error) {
        EXPECT_EQ(error.kind(), AuthError::Case::noValidCredentialsFound);
    }
    storage->refuseDeletes = false;
    expectNothingHolds({first.accessToken, *first.refreshToken, second.accessToken, *second.refreshToken});
}

// ID-token exchange.

namespace {

class IDTokenExchangeTest : public SignInFlowTest {
protected:
    void SetUp() override {
        SignInFlowTest::SetUp();
        setUpMetrics({service});
        removeSourceItem();
    }
    void TearDown() override {
        removeSourceItem();
        SignInFlowTest::TearDown();
    }
    void removeSourceItem() {
        try {
            sourceKeychain.remove(DefaultConvoraIDTokenProvider::itemKey);
        } catch (const platform::security::KeychainError& error) {
            // Having nothing to remove is the usual state and is accepted. Any other keychain
            // error means that the item may still be there, and the test must not go on from that.
            ASSERT_TRUE(error.isItemNotFound());
        }
    }

    /// The sibling app's item, written as its credentials store writes it.
    void writeSourceItem(const std::string& idToken) {
        // Only the ID token varies between tests. The access and refresh tokens are fixed words,
        // so a test can check that the sibling's other credentials never turn up in this app's
        // records.
        Credentials credentials;
        credentials.accessToken = "sibling-access";
        credentials.tokenType = "Bearer";
        credentials.idToken = idToken;
        credentials.refreshToken = "sibling-refresh";
        credentials.expiresAt = platform::Date().addingTimeInterval(3600);
        sourceKeychain.setData(credentials.archivedData(), DefaultConvoraIDTokenProvider::itemKey);
    }

    UserID exchange() {
        // A coroutine lambda reads its captures through the closure object, so the closure has to
        // live as long as the coroutine does. Moving it into drive hands it to the task instead of
        // leaving it in a temporary.
        auto exchanging = [this]() -> platform::Awaitable<UserID> {
            co_return co_await service_.authenticateUsingIDTokenExchangeIfNeeded(kSource);
        };
        return drive<UserID>(std::move(exchanging));
    }
    /// "<metric> <tag>=<value> ..." of each counter sent.
    std::vector<std::string> counters() {
        // Metrics are delivered in the background, so the list is read only once they have
        // arrived. It covers the whole test and is not reset by reading; a test with several cases
        // has to skip the earlier lines itself.
        waitForDeliveries();
        std::vector<std::string> lines;
        for (const auto& call : service->calls()) {
            if (call.requirement != "count")
                continue;
            std::string line = call.metric;
            for (const auto& [key, value] : call.tags)
                line += " " + key + "=" + (value ? value->description() : "nil");
            lines.push_back(line);
        }
        return lines;
    }

    static constexpr const char* kSource = "com.veltra.sibling";
    // Members are initialised in the order they are declared. These two variables point the
    // identity settings at the local server and therefore stand before the session, the API client
    // and the service; moving them below would build those under the old environment.
    testsupport::ScopedEnvironment identityHost{"FERNE_IDENTITY_HOST_URL",
                                                server.host().absoluteString().c_str()};
    testsupport::ScopedEnvironment clientID{"FERNE_IDENTITY_CLIENT_ID", server.clientID().c_str()};
    // Has to name the same service and access group that the provider looks in for `kSource`. If
    // they differ, written items are not found and the successful exchange turns into a failed
    // read.
    platform::security::Keychain sourceKeychain{
        {.service = std::string(kSource) + ".auth",
         .accessGroup = BuildInfo::keychainAccessGroup(BuildInfo::application())},
        platform::security::secretServiceKeychainStorage()};
    std::shared_ptr<Auth0Auth> bound = session0(UserID("user-1"), "UserAccessTokenKey.user-1");
    std::shared_ptr<Auth> facade = Auth::make(bound, clock);
    std::shared_ptr<LoggedOutAPI> api = std::make_shared<LoggedOutAPI>(
        std::make_shared<RequestMaker>(Container::sharedSession()(), BaseAPI::certificatePinning()));
    // Fixes the environment that the service sees to production, whatever the machine running the
    // test is set to.
    struct Production final : BackendEnvironmentProviding {
        BackendEnvironment backendEnvironment() const override { return BackendEnvironment::production; }
    };
    DefaultIDTokenExchangeService service_{facade,
                                           nullptr,
                                           std::make_shared<Production>(),
                                           std::make_shared<DefaultConvoraIDTokenProvider>(),
                                           Log("id-token-exchange"),
                                           api};
};

} // namespace

TEST_F(IDTokenExchangeTest, ASignedInSessionIsKeptWithoutKeychainOrNetwork) {
    storage->deleteEntry("UserAccessTokenKey.user-1");
    const auto credentials = issued("user-1");
    run<Token>([&] { return bound->updateCredentials(credentials, std::nullopt); });
    // The new state reaches the facade by way of the main queue. An exchange started before it
    // arrives would not yet see a signed-in user.
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return facade->authState().has_value(); }, 60s));
    const auto before = server.allRequests().size();
    // An item is present, so the skip can only be due to the existing session. Its text is no ID
    // token, so an exchange that tried to use it would show up as a request or a failure.
    writeSourceItem("unused");
    EXPECT_EQ(exchange(), UserID("user-1"));
    EXPECT_EQ(server.allRequests().size(), before);
    EXPECT_EQ(counters(), std::vector<std::string>{"id_token_exchange.skipped ios.reason=already_logged_in"});
}

TEST_F(IDTokenExchangeTest, TheSiblingsIDTokenBecomesThisAppsSession) {
    storage->deleteEntry("UserAccessTokenKey.user-1");
    const auto subjectToken = server.issueIDToken("user-1");
    writeSourceItem(subjectToken);
    EXPECT_EQ(exchange(), UserID("user-1"));

    const auto sent = server.requests("/oauth/token");
    ASSERT_EQ(sent.size(), 1u);
    // This exchange sends a JSON object as its body. The keys are sorted and compared as a full
    // list, so an extra field sent along with the subject token would be noticed.
    ASSERT_TRUE(sent[0].json.isObject());
    std::vector<std::string> keys;
    for (const auto& [key, value] : sent[0].json.asObject())
        keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "grant_type", "scope", "subject_token",
                                              "subject_token_type"}));
    EXPECT_EQ(sent[0].field("grant_type"), "urn:ietf:params:oauth:grant-type:token-exchange");
    EXPECT_EQ(sent[0].field("subject_token_type"), "urn:authapi:id-token");
    EXPECT_EQ(sent[0].field("subject_token"), subjectToken);
    EXPECT_EQ(sent[0].field("client_id"), server.clientID());
    EXPECT_EQ(sent[0].field("scope"), Constants::Auth::scopes());
    // The request goes through the logged-out API: at this point there is no session whose token
    // could be attached.
    EXPECT_EQ(header(sent[0], "Authorization"), "<absent>");
    const auto item = storage->getEntry("UserAccessTokenKey.user-1");
    ASSERT_TRUE(item);
    const auto kept = Credentials::fromArchive(*item);
    EXPECT_TRUE(kept.refreshToken);
    // The server gives the expiry as a lifetime of 3600 seconds, which the session turns into a
    // point in time. The tolerance of 60 seconds covers the time the test itself takes.
    EXPECT_NEAR(kept.expiresAt.timeIntervalSince1970(), platform::Date().timeIntervalSince1970() + 3600, 60);
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return facade->authState().has_value(); }, 60s));
    EXPECT_TRUE(facade->authState()->isToken());
    EXPECT_EQ(counters(),
              (std::vector<std::string>{"id_token_exchange.request_started", "id_token_exchange.succeeded"}));
    expectNothingHolds({subjectToken, kept.accessToken, *kept.refreshToken, kept.idToken, "sibling-refresh"});
}

TEST_F(IDTokenExchangeTest, FailuresStoreNothingAndSayWhy) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<AuthError::Case> error; // none: the error of `errorDomain`
        // The counters this case alone must add, in order. request_started is there only when an
        // ID token could be read; the two keychain cases go straight to failed and map to
        // missingRefreshToken.
        std::vector<std::string> counters;
        const char* errorDomain = "";
    };
    const auto rejected = [&] {
        writeSourceItem(server.issueIDToken("user-1"));
        server.scriptTokenAnswer(400, R"({"error":{"code":"invalid_grant"}})");
    };
    const Case cases[] = {
        {"the service refuses",
         rejected,
         std::nullopt,
         {"id_token_exchange.request_started", "id_token_exchange.failed ios.error.code=400 "
                                               "ios.error.domain=APIError ios.error.type=APIError "
                                               "ios.reason=token_exchange_or_store_credentials_failed"},
         "APIError"},
        {"an answer that does not decode",
         [&] {
             writeSourceItem(server.issueIDToken("user-1"));
             // The answer has status 200 but no access token, so decoding fails although the
             // request went well. The two tokens it does hold are marked words, which makes them
             // easy to search for in the records.
             server.scriptTokenAnswer(200,
                                      R"({"token_type":"Bearer","expires_in":3600,"id_token":"ANSWERED-ID",)"
                                      R"("refresh_token":"ANSWERED-REFRESH"})");
         },
         std::nullopt,
         {"id_token_exchange.request_started",
          "id_token_exchange.failed ios.error.code=4865 "
          "ios.error.domain=NSCocoaErrorDomain ios.error.type=DecodingError "
          "ios.reason=token_exchange_or_store_credentials_failed"},
         "NSCocoaErrorDomain"},
        {"no item",
         [] {},
         AuthError::Case::missingRefreshToken,
         {"id_token_exchange.failed ios.error.code=-25300 ios.error.domain=NSOSStatusErrorDomain "
          "ios.error.type=KeychainError ios.reason=failed_to_read_id_token"}},
        {"an item of another shape",
         [&] {
             const std::string text = "not an archive";
             sourceKeychain.setData(
                 std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                 DefaultConvoraIDTokenProvider::itemKey);
         },
         AuthError::Case::missingRefreshToken,
         {"id_token_exchange.failed ios.error.code=4864 ios.error.domain=NSCocoaErrorDomain "
          "ios.error.type=DecodingError ios.reason=failed_to_read_id_token"}},
        {"an access token without a user",
         [&] {
             server.setAccessTokenClaimOrigin("");
             writeSourceItem(server.issueIDToken("user-1"));
         },
         AuthError::Case::missingUserID,
         {"id_token_exchange.request_started", "id_token_exchange.failed ios.error.code=10 "
                                               "ios.error.domain=Auth.AuthError ios.error.type=AuthError "
                                               "ios.reason=token_exchange_or_store_credentials_failed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both slots are emptied before each case. "No item" depends on it, and a session or item
        // left by the case before could otherwise be taken for this one's result.
        storage->deleteEntry("UserAccessTokenKey.user-1");
        removeSourceItem();
        // The counters of earlier cases stay in the list, so the comparison below starts at this
        // position.
        const auto earlier = counters().size();
        testhooks::programRecorder()->clear();
        c.arrange();
        try {
            exchange();
            ADD_FAILURE() << "signed in";
        } catch (const AuthError& error) {
            EXPECT_EQ(std::optional(error.kind()), c.error);
        } catch (const platform::Error& error) {
            EXPECT_FALSE(c.error);
            EXPECT_EQ(error.domain(), c.errorDomain);
        }
        EXPECT_FALSE(storage->getEntry("UserAccessTokenKey.user-1"));
        // The decoding failure leaves exactly one record, naming the type that could not be read.
        // The answer's content must stay out of it, which the search for the ANSWERED words
        // confirms.
        if (std::string_view(c.name) == "an answer that does not decode") {
            const auto decoding = testhooks::programRecorder()->entriesOn("api");
            ASSERT_EQ(decoding.size(), 1u);
            EXPECT_EQ(decoding[0].text, "Cannot decode object of type IDTokenExchangeResponse.");
        }
        expectNothingHolds({"ANSWERED-ID", "ANSWERED-REFRESH", "sibling-refresh"});
        const auto all = counters();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(earlier), all.end()), c.counters);
        // One case changes the origin under which the server writes its claims. Setting it back on
        // every pass keeps that change from reaching a case added after it.
        server.setAccessTokenClaimOrigin(kAPIOrigin);
    }
}
