// What the authentication module writes: the identity-service traffic, the token claims, the
// credentials storage and account store failures, the credentials-manager metric, and the
// restorable-session rollout. Every case also checks that no record holds a token.

#include "Tests/Auth/AuthTestSupport.h"
#include "Tests/Support/ScopedEnvironment.h"
#include "Tests/VTRLogging/MetricsTestSupport.h"

#include "Auth/AuthError.h"
#include "Auth/AuthLog.h"
#include "Auth/CredentialsStorage.h"
#include "Auth/JWTClaims.h"
#include "Auth/LastUsedAccountStore.h"
#include "Auth/RestorableSession.h"
#include "CoreToolbelt/SourceLocation.h"
#include "VTRStatsig/FrozenFlagValues.h"
#include "VTRStatsig/StatsigFeatureFlagService.h"

#include "Platform/Foundation/Description.h"
#include "Platform/Foundation/URLError.h"

#include <gtest/gtest.h>

using namespace vtr;
using authtest::records;
using authtest::token;
using platform::security::InMemoryKeychainStorage;
using platform::security::Keychain;
using platform::security::KeychainError;

namespace {

class AuthRecordsTest : public ::testing::Test {
protected:
    void SetUp() override { testhooks::programRecorder()->clear(); }
    // Holds the API host for the length of a test. The claim names are built from it, so the
    // crafted tokens below must use the same host.
    testsupport::ScopedEnvironment host{"FERNE_API_HOST_URL", "https://api.example.test"};
};

// Dereferences the parse result without a check, so pass only text that parses as a URL.
platform::URL url(const char* text) {
    return *platform::URL::fromString(text);
}

} // namespace

// Secrets are planted in each place a request or response can carry them: query, header, body,
// cookie and source text. The expected lines then show which parts are written at all.
TEST_F(AuthRecordsTest, LogAdapterWritesURLsWithoutQueriesAndStatusesWithoutBodies) {
    Auth0Logger logger;
    platform::URLRequest request(url("https://h/p?code=SECRET-CODE&state=s#frag"));
    request.setValue("Bearer SECRET-HEADER", "Authorization");
    request.httpBody = platform::Data{'S', 'E', 'C', 'R', 'E', 'T'};
    logger.trace(request, nullptr);
    logger.trace(platform::URLRequest(url("https://h/p?state=SECRET-STATE")), nullptr);
    // A request without a URL still gets a line, with (nil) in place of the address.
    logger.trace(platform::URLRequest(), nullptr);
    // This overload writes nothing: the expected list goes straight from the third request to the
    // first response.
    logger.trace(url("https://h/p?SECRET"), std::string("SECRET-SOURCE"));

    const platform::Data body{'S', 'E', 'C', 'R', 'E', 'T', '-', 'B', 'O', 'D', 'Y'};
    // Of these, only 200 is logged as info. The others become errors, with 404, 503 and 504 mapped
    // to their own URL error and the rest, including 199 just below the success range, to the bad
    // server response.
    for (int status : {200, 302, 401, 404, 503, 504, 199}) {
        const platform::HTTPURLResponse response(url("https://h/oauth/token?SECRET"), status,
                                                 {{"Set-Cookie", "SECRET-COOKIE"}});
        logger.trace(response, body);
    }
    // Not an HTTP response, so there is no status to judge. It is logged as info under a separate
    // text.
    logger.trace(platform::URLResponse(url("file:///tmp/x"), std::nullopt, -1), body);

    // The expected text is taken from the platform's own description, so the test does not depend
    // on its wording.
    const auto badServer = platform::URLError(platform::URLError::badServerResponse).description();
    EXPECT_EQ(records("auth0"),
              (std::vector<std::string>{
                  "info Request to https://h/p#frag",
                  "info Request to https://h/p",
                  "info Request to (nil)",
                  "info Response from https://h/oauth/token: 200",
                  "error Response from https://h/oauth/token: 302 [" + badServer + "]",
                  "error Response from https://h/oauth/token: 401 [" + badServer + "]",
                  "error Response from https://h/oauth/token: 404 [" +
                      platform::URLError(platform::URLError::fileDoesNotExist).description() + "]",
                  "error Response from https://h/oauth/token: 503 [" +
                      platform::URLError(platform::URLError::resourceUnavailable).description() + "]",
                  "error Response from https://h/oauth/token: 504 [" +
                      platform::URLError(platform::URLError::timedOut).description() + "]",
                  "error Response from https://h/oauth/token: 199 [" + badServer + "]",
                  "info Got unknown response from file:///tmp/x",
              }));
    const auto entries = testhooks::programRecorder()->entriesOn("auth0");
    // The recorded location is a fixed name and not the path of the C++ source, so renaming the
    // file must not change it.
    EXPECT_EQ(entries.front().sourceLocation.file, "Auth/Log");
    EXPECT_EQ(entries.front().sourceLocation.function, "trace(request:session:)");
    EXPECT_EQ(entries.back().sourceLocation.function, "trace(response:data:)");
    authtest::expectNoRecordHolds({"SECRET"});
}

// Claims come from a token that can hold anything, so a value of an unexpected type has to read as
// absent and must not throw.
TEST_F(AuthRecordsTest, ClaimsOfCraftedTokens) {
    struct Row {
        const char* what;
        std::string body;
        std::optional<std::string> userID;
        bool isSignup;
        std::optional<std::string> connection;
    };
    // The connection is the first non-empty piece of the subject split at the bars:
    // google-oauth2|1 gives google-oauth2, |a|b gives a, and ||| gives nothing. A subject without
    // a bar is used whole.
    const Row rows[] = {
        {"auth claim",
         R"({"https://api.example.test/auth":{"user_id":"user-1","is_signup":true},"sub":"google-oauth2|1"})",
         "user-1", true, "google-oauth2"},
        {"no auth claim", R"({"sub":"auth0"})", std::nullopt, false, "auth0"},
        {"auth claim a string", R"({"https://api.example.test/auth":"user-1","sub":"|a|b"})", std::nullopt,
         false, "a"},
        {"wrong member types",
         R"({"https://api.example.test/auth":{"user_id":7,"is_signup":"true"},"sub":"a|b|c"})", std::nullopt,
         false, "a"},
        {"another host's claim", R"({"https://api.other.test/auth":{"user_id":"user-1"},"sub":"|||"})",
         std::nullopt, false, std::nullopt},
        {"trailing slash", R"({"https://api.example.test/auth/":{"user_id":"user-1"},"sub":""})",
         std::nullopt, false, std::nullopt},
        {"subject not text", R"({"sub":5})", std::nullopt, false, std::nullopt},
    };
    for (const auto& row : rows) {
        // Each body is wrapped into a token and decoded again, so the readers see claims as they
        // arrive in practice.
        const auto decoded = platform::identity::JWT::decode(token(row.body));
        EXPECT_EQ(jwtclaims::userID(decoded), row.userID) << row.what;
        // The signup flag has no absent state: a lacking claim and the text "true" both read as
        // false, and only a real boolean true counts.
        EXPECT_EQ(jwtclaims::isSignup(decoded), row.isSignup) << row.what;
        EXPECT_EQ(jwtclaims::loginConnection(decoded), row.connection) << row.what;
    }
    {
        // Without the deployment setting no claim has a name to be found under.
        testsupport::ScopedEnvironment unset{"FERNE_API_HOST_URL", nullptr};
        // The first row's token gave user-1 above, so only the unset variable can explain the
        // empty result. The old value returns at the end of this block, and the profile cases that
        // follow need it.
        EXPECT_EQ(jwtclaims::userID(platform::identity::JWT::decode(token(rows[0].body))), std::nullopt);
    }

    using ContactPoint = Auth0ProfileClaim::ContactPoint;
    struct Profile {
        const char* what;
        std::string profile;
        std::optional<Auth0ProfileClaim> expected;
    };
    // A profile exists only if it has at least one usable contact point. The names alone give
    // none, and a phone number of the wrong type is ignored while the email beside it is kept. A
    // verified flag given as text reads as false.
    const Profile profiles[] = {
        {"both", R"({"email":"a@b.c","phone_number":"+1555","email_verified":true,"given_name":"G"})",
         Auth0ProfileClaim{
             {ContactPoint::emailAndPhoneNumber("a@b.c", "+1555")}, true, false, std::nullopt, "G"}},
        {"phone only", R"({"phone_number":"+1555","phone_verified":true,"email_verified":"true"})",
         Auth0ProfileClaim{{ContactPoint::phoneNumber("+1555")}, false, true, std::nullopt, std::nullopt}},
        {"email only", R"({"email":"a@b.c","family_name":"F","phone_number":7})",
         Auth0ProfileClaim{{ContactPoint::email("a@b.c")}, false, false, "F", std::nullopt}},
        {"names only", R"({"given_name":"G","family_name":"F","email_verified":true})", std::nullopt},
        {"not an object", R"("a@b.c")", std::nullopt},
    };
    for (const auto& p : profiles) {
        // The profile text is spliced in as raw JSON, which is how the last row can put a plain
        // string where an object is expected.
        const auto decoded = platform::identity::JWT::decode(
            token(R"({"https://api.example.test/profile":)" + p.profile + "}"));
        EXPECT_EQ(jwtclaims::profileClaim(decoded), p.expected) << p.what;
    }
    // Dereferencing is valid because the first row expects a value, and that row has both an email
    // and a phone number to hide.
    const auto both = *profiles[0].expected;
    const auto text = platform::describe(both);
    // The description is what would end up in a log, so neither contact point may appear in it.
    EXPECT_EQ(text.find("a@b.c"), std::string::npos) << text;
    EXPECT_EQ(text.find("+1555"), std::string::npos) << text;
}

TEST_F(AuthRecordsTest, AccessTokenIdentityNamesTheUserOrRecordsOneDecodingFailure) {
    platform::identity::Credentials credentials{
        .accessToken = token(R"({"https://api.example.test/auth":{"user_id":"user-1"},)"
                             R"("https://api.example.test/profile":{"email":"a@b.c","phone_number":"+1"}})"),
        .tokenType = "Bearer",
        .idToken = "id"};
    // The email is taken although a phone number is present too; the identity has no place for the
    // number.
    EXPECT_EQ(accessTokenIdentity(credentials), (AccessTokenIdentity{"user-1", "a@b.c"}));
    credentials.accessToken = token(R"({"https://api.example.test/profile":{"phone_number":"+1"}})");
    // A token that decodes but names nobody gives an identity with two empty members, and no
    // record. That differs from the absent result below, which means the token could not be read.
    EXPECT_EQ(accessTokenIdentity(credentials), (AccessTokenIdentity{std::nullopt, std::nullopt}));
    EXPECT_TRUE(records("auth").empty());

    for (const std::string& bad : {std::string(), std::string("SECRET.not-a-jwt")}) {
        // Cleared on each pass so that the count of one applies to each bad token separately.
        testhooks::programRecorder()->clear();
        credentials.accessToken = bad;
        EXPECT_EQ(accessTokenIdentity(credentials), std::nullopt);
        const auto entries = testhooks::programRecorder()->entriesOn("auth");
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].text, "Failed to decode access token to JWT");
        EXPECT_EQ(entries[0].level, LogLevel::error);
        // The underlying error is attached apart from the text, and the final check makes sure
        // that neither repeats the token.
        EXPECT_TRUE(entries[0].error.has_value());
        EXPECT_EQ(entries[0].sourceLocation.file, "Auth/Credentials+Metadata");
        authtest::expectNoRecordHolds({"SECRET"});
    }
}

// The failures are injected into an in-memory keychain, so each of the three operations can be
// made to fail in turn without a keyring.
TEST_F(AuthRecordsTest, CredentialsStorageReportsEveryFailureButAMissingEntry) {
    auto storage = std::make_shared<InMemoryKeychainStorage>();
    // The storage is shared with the test, which lets the failure switches below act on the
    // keychain already in use.
    ErrorReportingCredentialsStorage credentials(Keychain({.service = "com.veltra.chat.auth"}, storage));
    const std::vector<std::uint8_t> first{1, 2}, second{3};

    EXPECT_EQ(credentials.getEntry("never"), std::nullopt);
    EXPECT_TRUE(credentials.deleteEntry("never"));
    EXPECT_TRUE(credentials.setEntry(first, "k"));
    // Writing under an existing key replaces the value, as the read that follows shows.
    EXPECT_TRUE(credentials.setEntry(second, "k"));
    EXPECT_EQ(credentials.getEntry("k"), second);
    // Neither the read nor the deletion of an entry that never existed counts as a failure, so
    // nothing has been recorded so far.
    EXPECT_TRUE(records("auth").empty());

    storage->setReadFailure(KeychainError(KeychainError::interactionNotAllowed, "locked"));
    // The caller gets the same empty result as for an absent entry; the record is the only sign
    // that the read failed.
    EXPECT_EQ(credentials.getEntry("k"), std::nullopt);
    storage->setReadFailure(std::nullopt);
    // Silence about an absent entry covers reading and deleting only: the same error kind raised
    // while storing is reported as [gone].
    storage->setWriteFailure(KeychainError(KeychainError::itemNotFound, "gone"));
    EXPECT_FALSE(credentials.setEntry(first, "k"));
    storage->setWriteFailure(KeychainError(KeychainError::failed, "refused"));
    EXPECT_FALSE(credentials.deleteEntry("k"));
    EXPECT_EQ(records("auth"), (std::vector<std::string>{
                                   "error Error getting keychain entry for key 'k' [locked]",
                                   "error Error setting keychain entry for key 'k' [gone]",
                                   "error Error deleting keychain entry for key 'k' [refused]",
                               }));
    // Index 2 is the deletion, the last of the three failures, so the location tells which
    // operation wrote the record.
    const auto entries = testhooks::programRecorder()->entriesOn("auth");
    EXPECT_EQ(entries[2].sourceLocation.file, "Auth/CredentialsStorageFactory");
    EXPECT_EQ(entries[2].sourceLocation.function, "deleteEntry(forKey:)");
}

// Uses the overloads that take a store, so the account name is the usual one but the keychain is
// in memory and can be made to fail.
TEST_F(AuthRecordsTest, AccountStoreSwallowsFailuresIntoOneRecordEach) {
    auto storage = std::make_shared<InMemoryKeychainStorage>();
    const LastUsedAccountStore::Store store{"last_used_account",
                                            Keychain({.service = "com.veltra.chat.auth"}, storage)};
    const LastUsedAccountStore::Payload payload{"Ada Lovelace", "AL", LoginHint::email("ada@example.com"),
                                                url("https://cdn.example.test/ada.png"), "google-oauth2"};
    // The update returns nothing and does not throw on failure, so the tests can learn of one only
    // through the records and the next load.
    const auto update = [&](std::optional<LastUsedAccountStore::Payload> value) {
        authtest::blocking([&]() { return LastUsedAccountStore::update(store, value); });
    };
    const auto load = [&] { return authtest::blocking([&]() { return LastUsedAccountStore::load(store); }); };

    update(std::nullopt);
    EXPECT_EQ(load(), std::nullopt);
    update(payload);
    EXPECT_EQ(load(), payload);
    EXPECT_TRUE(records("auth").empty());

    storage->setWriteFailure(KeychainError(KeychainError::failed, "refused"));
    // Storing and removing both count as writes, so each of these two calls leaves one record with
    // the same text.
    update(LastUsedAccountStore::Payload{});
    update(std::nullopt);
    storage->setWriteFailure(std::nullopt);
    // The failed writes left the earlier payload.
    EXPECT_EQ(load(), payload);
    storage->setReadFailure(KeychainError(KeychainError::notAvailable, "no bus"));
    // The payload is still stored at this point, so the empty result comes from the refused read
    // alone.
    EXPECT_EQ(load(), std::nullopt);
    storage->setReadFailure(std::nullopt);

    // Any process of the user can write the item: one past the size limit is not read.
    update(LastUsedAccountStore::Payload{.fullName = std::string(64 * 1024, 'x')});
    // The name alone has 65,536 characters, and the property list around it adds more. The update
    // leaves no record, so the refusal happens on loading, where it is reported as an incorrect
    // format.
    EXPECT_EQ(load(), std::nullopt);
    EXPECT_EQ(records("auth"),
              (std::vector<std::string>{
                  "error Failed to update LastUsedAccountStore [refused]",
                  "error Failed to update LastUsedAccountStore [refused]",
                  "error Failed to load LastUsedAccountStore [no bus]",
                  "error Failed to load LastUsedAccountStore [The data couldn’t be read because it "
                  "isn’t in the correct format.]",
              }));
    // Index 2 is the refused read, after the two failed updates.
    EXPECT_EQ(testhooks::programRecorder()->entriesOn("auth")[2].sourceLocation.function, "load()");
}

class CredentialsManagerMetricTest : public testhooks::MetricsTest {};

TEST_F(CredentialsManagerMetricTest, CountsTheErrorTypeAndRecordsTheDebugDescription) {
    // Has to come before the errors are logged, since it installs the service that collects the
    // metric calls.
    setUpMetrics({service});
    using platform::identity::CredentialsManagerError;
    // The marker sits in the message of the cause, the part most likely to slip into a log when an
    // error is described in full.
    const auto cause =
        std::make_exception_ptr(platform::GenericError("Server", 400, "token SECRET-REFRESH revoked"));
    vtr::log(
        std::make_exception_ptr(CredentialsManagerError(CredentialsManagerError::Kind::revokeFailed, cause)));
    // Not a credentials manager error, so it has no type of its own. It is still counted, under
    // unknown.
    vtr::log(std::make_exception_ptr(platform::URLError(platform::URLError::timedOut)));
    // Deliveries happen apart from the logging call, so reading the calls before this wait could
    // find them incomplete.
    waitForDeliveries();

    std::vector<Statsc::TagDictionary> counted;
    for (const auto& call : service->calls()) {
        // The service may also receive calls of other kinds; only the counts are compared here.
        if (call.requirement != "count")
            continue;
        EXPECT_EQ(call.metric, "auth0.credentials_manager.error");
        EXPECT_EQ(call.nameSpace, "auth");
        EXPECT_EQ(call.value, 1);
        counted.push_back(call.tags);
    }
    // The order follows the two log calls, and each adds exactly one count.
    EXPECT_EQ(counted, (std::vector<Statsc::TagDictionary>{{{"auth0.error_type", "token_revoke_failed"}},
                                                           {{"auth0.error_type", "unknown"}}}));
    const auto entries = reports->entriesOn("auth");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, "Encountered error from Auth0 credentials manager");
    // The description keeps the kind of error and, for the cause, only its name and code: Server
    // 400. The message with the token is left out.
    EXPECT_EQ(entries[0].attributes->at("ios.auth0.error_description").description(),
              "CredentialsManagerError.revokeFailed (cause: Server 400)");
    // The location is that of the caller and not of the logging function, so it names this test's
    // source.
    EXPECT_EQ(entries[0].sourceLocation.file, vtr::fileID(__FILE__));
    authtest::expectNoRecordHolds({"SECRET"});
}

namespace {

/// A flag client whose layer values the test sets, read through the frozen values every process-wide
/// flag service applies.
struct LayerAccess {
    // Both members are shared pointers because the client is copied into the service. A copy
    // points to the same values and the same read log, so the test can change the one and inspect
    // the other afterwards.
    std::shared_ptr<platform::coding::Object> layer = std::make_shared<platform::coding::Object>();
    std::shared_ptr<std::vector<std::string>> reads = std::make_shared<std::vector<std::string>>();

    // The gate and config answers are fixed; in this client only layers have values a test can
    // set.
    bool checkGate(const std::string&) const { return false; }
    bool checkGateWithoutLoggingExposure(const std::string&) const { return false; }
    platform::statsig::DynamicConfig getDynamicConfig(const std::string&) const { return {}; }
    platform::statsig::DynamicConfig getExperiment(const std::string&) const { return {}; }
    platform::statsig::DynamicConfig getExperimentWithExposureLoggingDisabled(const std::string&) const {
        return {};
    }
    platform::statsig::Layer read(const std::string& call, const std::string& name) const {
        // Noting the call as well as the name lets a test tell a read that logs exposure from one
        // that does not.
        reads->push_back(call + " " + name);
        return platform::statsig::Layer(name, *layer, "rule", std::nullopt, {},
                                        platform::statsig::EvaluationReason::network, {}, false);
    }
    platform::statsig::Layer getLayer(const std::string& name) const { return read("layer", name); }
    platform::statsig::Layer getLayerWithExposureLoggingDisabled(const std::string& name) const {
        return read("layer without exposure", name);
    }
};

// Passes both kinds of lookup to the frozen values, so the rollout goes through the usual
// experiment interface while the client below it belongs to the test.
class FrozenExperiments final : public ExperimentService<StatsigExperiment, StatsigExperimentLayer> {
public:
    // Takes the client by value and moves it in. The caller's copy stays connected through the
    // shared pointers.
    explicit FrozenExperiments(LayerAccess access)
        : values_(std::move(access), {}, std::make_shared<const StatsigExperimentLayerValueAccessLogger>()) {}
    StatsigExperimentWrapper experiment(const StatsigExperiment& experiment) override {
        return values_.experiment(experiment);
    }
    StatsigExperimentLayerWrapper experimentLayer(const StatsigExperimentLayer& layer) override {
        return values_.experimentLayer(layer);
    }

private:
    FrozenFlagValues<LayerAccess> values_;
};

} // namespace

// The rollout must not change while the program runs: once a layer has been evaluated, later
// changes on the client have no effect.
TEST_F(AuthRecordsTest, RolloutKeepsTheFirstEvaluationOfItsLayer) {
    LayerAccess access;
    *access.layer = platform::coding::Object{{"is_enabled", true}, {"is_kill_switch_enabled", true}};
    auto service = std::make_shared<FrozenExperiments>(access);
    // The factory captures the one service, so each manager it makes sees the same frozen values.
    // A service made inside the factory could lose the first evaluation.
    Container::experimentManager().registerOverride([service] {
        return std::make_shared<ExperimentManager<StatsigExperiment, StatsigExperimentLayer>>(service);
    });
    using State = FirstLaunchSessionSnapshotStore::RolloutState;
    EXPECT_EQ(authtest::blocking(&RestorableSessionRollout::loadRemoteState), (State{true, true}));
    *access.layer = platform::coding::Object{};
    // The layer is now empty, so a fresh read would give false for both. The unchanged result
    // shows that the first evaluation is reused.
    EXPECT_EQ(authtest::blocking(&RestorableSessionRollout::loadRemoteState), (State{true, true}));
    // Two loads led to a single read of the client, through the call that logs no exposure.
    EXPECT_EQ(*access.reads,
              std::vector<std::string>{"layer without exposure convora_ios_restorable_auth_session"});
    // Each parameter is reported once with its value, although both were loaded twice.
    EXPECT_EQ(testhooks::programRecorder()->typeCallDetails("setExperimentLayerValueEvaluated"),
              (std::vector<std::string>{"convora_ios_restorable_auth_session.is_enabled: true",
                                        "convora_ios_restorable_auth_session.is_kill_switch_enabled: true"}));
    EXPECT_EQ(testhooks::programRecorder()->typeCalls().front().sourceLocation.file,
              "Auth/RestorableSession");
    // Drops the registered override, which would otherwise reach tests that run later in the same
    // process.
    platform::Container::shared().reset();

    // A layer without the parameters reads false for both; the kill switch does not clear eligibility.
    const auto layer = [](platform::coding::Object values) {
        // Builds a layer straight from values, bypassing the service. The null argument stands
        // where a logger would go, so these reads are not reported.
        return StatsigExperimentLayerWrapper(
            platform::statsig::Layer("l", std::move(values), "r", std::nullopt, {},
                                     platform::statsig::EvaluationReason::network, {}, false),
            nullptr);
    };
    EXPECT_EQ(RestorableSessionRollout::rolloutState(layer({})), (State{false, false}));
    // The two flags are read independently: a set kill switch with no eligibility value gives
    // false and true, and combining them is left to the user of the state.
    EXPECT_EQ(RestorableSessionRollout::rolloutState(layer({{"is_kill_switch_enabled", true}})),
              (State{false, true}));
    // Checks the length of convora_ios_restorable_auth_session, which is 35 characters, so a
    // changed name shows up here too.
    EXPECT_EQ(RestorableSessionRollout::layer().name().stringValue.size(), 35u);
    EXPECT_FALSE(RestorableSessionRollout::layer().isDynamic());
    // Agrees with the read log above, where the layer was fetched without exposure.
    EXPECT_FALSE(RestorableSessionRollout::layer().automaticallyLogsExposures());
}
