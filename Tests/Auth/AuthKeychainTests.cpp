// Runs under Tests/Support/with-secret-service.sh: the stores against a private Secret Service,
// checked from outside with secret-tool.

#include "Tests/Auth/AuthTestSupport.h"
#include "Tests/Support/ScopedEnvironment.h"
#include "Tests/Support/ToolRun.h"

#include "APIClient/Pinning/CertificatePinningURLSession.h"
#include "Auth/Auth0Auth.h"
#include "Auth/CredentialsStorage.h"
#include "Auth/LastUsedAccountStore.h"

#include "Platform/Coding/PropertyList.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Foundation/UUID.h"

#include <gtest/gtest.h>

using namespace vtr;
using authtest::records;

namespace {

// Used for the external lookups as well, so it has to equal the service the stores are configured
// with; the first test checks this before it relies on it.
constexpr const char* kService = "com.veltra.chat.auth";

class AuthKeychainTest : public ::testing::Test {
protected:
    // The recorder is shared by the whole program, so records of an earlier test would otherwise
    // be counted in this one.
    void SetUp() override { testhooks::programRecorder()->clear(); }

    // Asks the keyring from a separate process, which shows what was really stored and not what
    // the store has in memory. A nonzero status means that no entry matched.
    static testsupport::ToolRun lookup(const std::string& account) {
        return testsupport::runTool({"secret-tool", "lookup", "service", kService, "account", account}, "");
    }
    // Waits for the coroutine to finish, so capturing the parameter by reference holds for its
    // whole run. Passing no payload removes the entry.
    static void update(std::optional<LastUsedAccountStore::Payload> payload) {
        authtest::blocking(
            [&]() -> platform::Awaitable<void> { co_await LastUsedAccountStore::update(payload); });
    }
    static std::optional<LastUsedAccountStore::Payload> load() {
        return authtest::blocking([]() { return LastUsedAccountStore::load(); });
    }
};

// The three token fields contain the same marker word, so one search for SECRET over the records
// covers them all.
const platform::identity::Credentials kCredentials{.accessToken = "access-SECRET",
                                                   .tokenType = "Bearer",
                                                   .idToken = "id-SECRET",
                                                   .refreshToken = "refresh-SECRET",
                                                   .expiresAt =
                                                       platform::Date::fromTimeIntervalSince1970(1800000000)};

} // namespace

TEST_F(AuthKeychainTest, CredentialsEntryRoundTripsUnderTheAuthService) {
    auto storage = ErrorReportingCredentialsStorage::shared();
    EXPECT_EQ(storage.keychain().configuration().service, kService);
    // A random suffix makes the key new on each run, which the absent-entry checks below depend
    // on.
    const auto key = "UserAccessTokenKey." + platform::UUID().uuidString();

    EXPECT_EQ(storage.getEntry(key), std::nullopt);
    // Deleting something that is not there counts as success and writes no record.
    EXPECT_TRUE(storage.deleteEntry(key));
    EXPECT_TRUE(records("auth").empty());

    ASSERT_TRUE(storage.setEntry(kCredentials.archivedData(), key));
    const auto stored = lookup(key);
    EXPECT_EQ(stored.status, 0) << stored.err;
    // bplist00 is the header that opens a binary property list.
    EXPECT_TRUE(stored.out.starts_with("bplist00"));
    const auto entry = storage.getEntry(key);
    ASSERT_TRUE(entry);
    EXPECT_EQ(platform::identity::Credentials::fromArchive(*entry), kCredentials);
    EXPECT_TRUE(storage.deleteEntry(key));
    EXPECT_EQ(storage.getEntry(key), std::nullopt);

    // An entry of another shape under a credentials key is refused, not read as credentials.
    const auto payload = platform::coding::PropertyListEncoder().encode(
        LastUsedAccountStore::Payload{.fullName = "Ada", .loginConnection = "auth0"});
    ASSERT_TRUE(storage.setEntry(std::vector<std::uint8_t>(payload.begin(), payload.end()), key));
    // The storage returns the bytes whatever they contain; it is decoding them as credentials that
    // throws. That is why the recorder also stays empty here.
    EXPECT_THROW(platform::identity::Credentials::fromArchive(*storage.getEntry(key)),
                 platform::coding::DecodingError);
    EXPECT_TRUE(records("auth").empty());
    authtest::expectNoRecordHolds({"SECRET"});
}

TEST_F(AuthKeychainTest, AccountStoreKeepsABinaryPropertyListThatLoadsBackEqual) {
    // This store uses one fixed account name, so an entry may be left from an earlier test and has
    // to be removed before absence can be checked.
    update(std::nullopt);
    EXPECT_EQ(load(), std::nullopt);

    const LastUsedAccountStore::Payload payload{"Ada Lovelace", "AL", LoginHint::phoneNumber("+1555"),
                                                *platform::URL::fromString("https://cdn.example.test/a.png"),
                                                "google-oauth2"};
    update(payload);
    const auto stored = lookup("last_used_account");
    EXPECT_EQ(stored.status, 0) << stored.err;
    EXPECT_TRUE(stored.out.starts_with("bplist00"));
    EXPECT_EQ(load(), payload);

    const LastUsedAccountStore::Payload partial{.fullName = "Ada", .loginConnection = "any text"};
    update(partial);
    // Unset members are left out of the encoded list and not written as empty values, so only the
    // name and the connection appear.
    const auto keys = platform::coding::PropertyListDecoder().parse(lookup("last_used_account").out);
    EXPECT_EQ(keys.asObject().size(), 2u);
    EXPECT_EQ(load(), partial);
    // A payload with nothing set is still an entry: it loads back as an empty payload, which
    // differs from the absent value given after a removal.
    update(LastUsedAccountStore::Payload{});
    EXPECT_EQ(load(), LastUsedAccountStore::Payload{});

    update(std::nullopt);
    EXPECT_EQ(load(), std::nullopt);
    EXPECT_TRUE(records("auth").empty());
}

TEST_F(AuthKeychainTest, PlantedGarbageLoadsAsNothingWithOneRecordAndStays) {
    update(std::nullopt);
    // The attributes have to be the ones the store searches by, or the load would find nothing and
    // leave no record. The last argument is passed as standard input, which secret-tool takes as
    // the secret.
    const auto planted = testsupport::runTool({"secret-tool", "store", "--label=planted", "service", kService,
                                               "account", "last_used_account", "access_group",
                                               "7QX59KTR4M.com.veltra.shared", "synchronizable", "false"},
                                              "not a property list");
    ASSERT_EQ(planted.status, 0) << planted.err;
    EXPECT_EQ(load(), std::nullopt);
    const auto lines = records("auth");
    ASSERT_EQ(lines.size(), 1u);
    // Only the start is compared, because the bracketed part holds the text of the decoding error.
    EXPECT_TRUE(lines[0].starts_with("error Failed to load LastUsedAccountStore [")) << lines[0];
    // A failed load leaves the unreadable entry in place and does not delete it.
    EXPECT_EQ(lookup("last_used_account").out, "not a property list");

    // The next update overwrites it.
    update(LastUsedAccountStore::Payload{.initials = "AL"});
    EXPECT_EQ(load(), LastUsedAccountStore::Payload{.initials = "AL"});
    // The fixed account name is shared with other tests, so the entry is removed at the end.
    update(std::nullopt);
}

// Follows one update through its four effects: the keyring entry, the published state, the
// analytics event and the absence of tokens from the records.
TEST_F(AuthKeychainTest, UpdatedCredentialsAreStoredUnderTheUsersKeyPublishedOnceAndReported) {
    testsupport::ScopedEnvironment api{"FERNE_API_HOST_URL", "https://api.test.invalid"};
    authtest::RecordedAnalytics::shared().clear();
    const auto user = "user-" + platform::UUID().uuidString();
    // The claim is named after the API host followed by /auth, so the environment variable above
    // must be set first. The user id inside matches the one the session is made for.
    const auto access = authtest::token(R"({"https://api.test.invalid/auth":{"user_id":")" + user +
                                        R"("},"secret":"ACCESS-SECRET"})");
    platform::identity::Credentials credentials = kCredentials;
    credentials.accessToken = access;
    // An expiry one hour from now keeps the credentials current whenever the test runs,
    // independent of the fixed date in kCredentials.
    credentials.expiresAt =
        platform::Date::fromTimeIntervalSince1970(platform::Date().timeIntervalSince1970() + 3600);

    Auth0Auth::useURLSession(certificatePinningURLSession());
    Auth0Auth::Environment environment;
    environment.settings.identityHost = platform::URL::fromString("https://identity.test.invalid");
    auto session = Auth0Auth::make(UserID(user), std::nullopt, true, environment);
    std::vector<std::string> published;
    auto subscription = session->authStatePublisher().sink([&](const std::optional<AuthState>& state) {
        published.push_back(state ? state->description() : "absent");
    });

    const auto token =
        authtest::blocking([&]() { return session->updateCredentials(credentials, std::nullopt); });
    EXPECT_EQ(token.accessToken.wrappedValue, access);
    // States are delivered through the main queue, so it has to be run here. The extra poll
    // afterwards lets a surplus third state arrive, which would make the comparison fail.
    platform::MainQueue::shared().runUntil([&] { return published.size() >= 2; });
    platform::MainQueue::shared().poll();
    EXPECT_EQ(published, (std::vector<std::string>{"absent", "token"}));

    const auto found = testsupport::runTool({"secret-tool", "search", "--all", "service", kService}, "");
    EXPECT_EQ(found.status, 0) << found.err;
    // Both output streams are joined because the tool may print the attributes on either of them.
    EXPECT_NE((found.out + found.err).find("account = UserAccessTokenKey." + user), std::string::npos)
        << found.out << found.err;
    EXPECT_EQ(lookup("UserAccessTokenKey." + user).status, 0);

    const auto events = authtest::RecordedAnalytics::shared().lines();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "convora_ios_auth_login_success auth_session_logging_id=" +
                             *session->authSessionLoggingID() + " update_current_session=true");
    // The event is searched for the whole access token as well as the marker, since the encoded
    // token does not show the marker in plain text.
    for (const auto& secret :
         {std::string("ACCESS-SECRET"), access, credentials.idToken, *credentials.refreshToken})
        EXPECT_EQ(events[0].find(secret), std::string::npos);
    authtest::expectNoRecordHolds({"SECRET"});

    // Resetting the session must also delete the stored entry, which the external lookup confirms
    // by failing.
    authtest::blocking([&]() { return session->reset(); });
    EXPECT_NE(lookup("UserAccessTokenKey." + user).status, 0);
}
