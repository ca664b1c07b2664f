/*
 * Drives per-account feature flag clients against a test HTTP server and checks what they answer,
 * cache, send and log. The flag server, cache storage and settings are built once, on first use,
 * and shared by the whole process, while the fixture gives each test a fresh client manager. A
 * typical test sets the server's answer for a user, creates a service or client, waits for its
 * initialized callback, then changes the server and compares the service's value with the
 * client's. Since server requests and cache entries pile up across tests, request counts are taken
 * relative to an earlier count and results are filtered by account or event name. The last test
 * sends analytics events through a separate service and reads back what arrived.
 */
#include "Tests/Support/FlagServer.h"
#include "Tests/Support/Patience.h"
#include "Tests/Support/PinnedFlagSession.h"
#include "Tests/Support/ScopedEnvironment.h"
#include "Tests/Support/TemporaryDirectory.h"

#include "AppGroupSharedData/AppGroupSharedData.h"
#include "VTRLogging/Testing/RecordingLogger.h"
#include "VTRStatsig/ScopedClients/AccountStatsigFeatureFlagService.h"
#include "VTRStatsig/ScopedClients/StatsigClientConfiguration.h"
#include "VTRStatsig/ScopedClients/StatsigClientManager.h"
#include "VTRStatsig/StatsigAnalyticsService.h"
#include "VTRStatsig/StatsigService.h"

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Defaults/UserDefaults.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Security/Keychain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>

using namespace vtr;
using platform::coding::Value;

namespace {

/// Keeps every cache entry the clients write, by key.
class RecordingStorage final : public StatsigServiceStorageProvider {
public:
    // Hands back a copy made under the lock, so the caller holds nothing that a later write or
    // remove could invalidate. An unknown key gives nullopt, which differs from an entry holding
    // zero bytes.
    std::optional<std::vector<std::uint8_t>> read(const std::string& key) override {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(key);
        return found == entries_.end() ? std::nullopt : std::optional(found->second);
    }
    void write(const std::vector<std::uint8_t>& data, const std::string& key) override {
        std::lock_guard lock(mutex_);
        entries_[key] = data;
    }
    void remove(const std::string& key) override {
        std::lock_guard lock(mutex_);
        entries_.erase(key);
    }
    // Returns a snapshot, so a test can walk the keys while clients go on writing entries.
    std::set<std::string> keys() const {
        std::lock_guard lock(mutex_);
        std::set<std::string> keys;
        for (const auto& [key, data] : entries_)
            keys.insert(key);
        return keys;
    }

private:
    // Mutable so that the const `keys()` can lock it too.
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::uint8_t>> entries_;
};

/// What every test of the program shares: one flag server that the deployment settings point at
/// (they are read once per process), the pinned session to it, a device id without a keychain,
/// and the storage every per-scope client keeps its cache in.
struct FlagEnvironment {
    // Members are built in this order before the constructor body runs, so the directory path and
    // the server's address already exist when the body exports them.
    testsupport::TemporaryDirectory home;
    testsupport::FlagServer server;
    std::shared_ptr<RecordingStorage> storage = std::make_shared<RecordingStorage>();

    // The environment variables must be set before the first client is made, because a later
    // change would not be picked up by settings that are read once. The final argument 1
    // overwrites values inherited from the shell, so a developer's own settings cannot leak in.
    FlagEnvironment() {
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("FERNE_FLAG_SERVICE_URL", server.baseURL().c_str(), 1);
        ::setenv("FERNE_FLAG_CLIENT_KEY", "client-test-key", 1);
        testhooks::programRecorder();
        Container::appGroupSharedData().registerOverride([] {
            return std::make_shared<AppGroupSharedData>(AppGroupSharedData::Environment{
                std::make_shared<platform::security::InMemoryKeychainStorage>(),
                *platform::UserDefaults::suite("flag-device-id"), std::nullopt});
        });
        // Both are process-wide settings. A test that replaces one has to put it back, or the
        // tests after it run with the wrong session or storage.
        StatsigClientConfiguration::setURLSession(testsupport::pinnedFlagSession(home.path()));
        StatsigClientConfiguration::setStorageProvider(storage);
    }
};

// The function-local static is built on the first call and lives until the process exits. Server
// answers, recorded requests and cache entries therefore survive from one test to the next, which
// is why the tests that talk to the server use user ids of their own.
FlagEnvironment& flagEnvironment() {
    static FlagEnvironment shared;
    return shared;
}

/// A user of `accountID` whose id is `userID`.
FeatureFlagUser accountUser(const std::string& userID, const std::string& accountID,
                            std::optional<std::map<std::string, std::string>> customIDs = std::nullopt) {
    FeatureFlagUser user;
    user.id = userID;
    user.accountID = accountID;
    user.customIDs = std::move(customIDs);
    return user;
}

/// Counts the calls of an `onInitialized` callback and lets a test wait for the first.
struct InitializedProbe {
    std::atomic<int> calls{0};
    std::promise<std::shared_ptr<StatsigClientService>> first;

    // The returned callback captures `this`, so the probe must outlive any call of it. `fetch_add`
    // returns the count before the increment, so only the first call sees 0 and fulfils the
    // promise; a second `set_value` would throw. Later calls are still counted, which lets a test
    // assert that there was exactly one.
    StatsigClientService::OnInitialized callback() {
        return [this](std::shared_ptr<StatsigClientService> service) {
            if (calls.fetch_add(1) == 0)
                first.set_value(std::move(service));
        };
    }
    // May be called once per probe, since a promise hands out its future only once and a second
    // `get_future` throws. On timeout it returns null, so the caller's assertion fails instead of
    // the test hanging.
    std::shared_ptr<StatsigClientService> wait() {
        auto future = first.get_future();
        if (future.wait_for(testsupport::kPatience) != std::future_status::ready)
            return nullptr;
        return future.get();
    }
};

// Blocks the test thread until the coroutine ends, so lambdas may capture locals of the test by
// reference. An exception thrown in the body comes out of this call, which the `EXPECT_THROW` on
// `forceReloadAllFlags` depends on.
template <typename F>
void runToEnd(F body) {
    platform::spawn(std::move(body)).blockingValue();
}

/// The custom ids of the user of the last initialize request.
std::map<std::string, std::string> lastInitializeCustomIDs() {
    // Looks at the newest request from any client, so call it only after waiting for the request
    // of interest. No request, no user and no custom ids all give the same empty map.
    const auto requests = flagEnvironment().server.requests("/v1/initialize");
    std::map<std::string, std::string> ids;
    if (requests.empty())
        return ids;
    const auto* user = requests.back().json.asObject().find("user");
    const auto* found = user ? user->asObject().find("customIDs") : nullptr;
    // A value that is not a string becomes "?", so a wrongly typed id fails the comparison rather
    // than vanishing.
    if (found)
        for (const auto& [key, value] : found->asObject())
            ids[key] = value.getIf<std::string>() ? *value.getIf<std::string>() : "?";
    return ids;
}

/// The flagpole records with `text`, as "<text> {account_id} [error]".
std::vector<std::string> flagpoleRecords(const std::string& text) {
    std::vector<std::string> lines;
    // The recorder may return several records for a partial text such as "Failed to". A record
    // with account a4 and error E becomes "Failed to load account Statsig flags {a4} [E]"; without
    // the attribute or the error, that part is left out.
    for (const auto& entry : testhooks::programRecorder()->entriesOn("flagpole", text)) {
        std::string line = entry.text;
        if (entry.attributes && entry.attributes->contains("ios.statsig.account_id"))
            line += " {" + entry.attributes->at("ios.statsig.account_id").description() + "}";
        if (entry.error)
            line += " [" + *entry.error + "]";
        lines.push_back(line);
    }
    return lines;
}

class AccountStatsigFeatureFlagServiceTest : public ::testing::Test {
protected:
    // Touching the environment first makes sure that settings, session and storage are in place
    // before the test body creates a client. Clearing the recorder matters because it is shared by
    // the program and would otherwise still hold records of earlier tests.
    void SetUp() override {
        (void)flagEnvironment();
        testhooks::programRecorder()->clear();
        server().setInitializeStatus(200);
    }
    // The status is reset here as well as in `SetUp`, because a failed ASSERT leaves the test
    // early and could leave the shared server answering 500.
    void TearDown() override { server().setInitializeStatus(200); }

    testsupport::FlagServer& server() { return flagEnvironment().server; }

    // A new fixture object is made for each test, so a scope used in one test is not found in the
    // next one's manager. Services declared in a test body are destroyed before it.
    StatsigClientManager manager;
};

} // namespace

TEST_F(AccountStatsigFeatureFlagServiceTest, AccountsKeepTheirOwnClientValuesAndCacheEntries) {
    // The answers have to be in place before the services are constructed, since construction
    // leads to the initialize request. Opposite values for the same gate show whether one
    // account's answer reaches the other.
    server().setAnswer("u1", testsupport::FlagAnswer().gate("frozen_gate", true));
    server().setAnswer("u2", testsupport::FlagAnswer().gate("frozen_gate", false));
    const StatsigFeatureFlag gate("frozen_gate", false);

    InitializedProbe ready1, ready2;
    AccountStatsigFeatureFlagService account1("a1", accountUser("u1", "a1"), manager, nullptr,
                                              ready1.callback());
    AccountStatsigFeatureFlagService account2("a2", accountUser("u2", "a2"), manager, nullptr,
                                              ready2.callback());
    ASSERT_EQ(ready1.wait(), account1.clientService());
    ASSERT_EQ(ready2.wait(), account2.clientService());
    EXPECT_EQ(account1.id(), "AccountStatsigFeatureFlags.a1");
    EXPECT_EQ(account1.serviceID(), "StatsigFeatureFlags");

    // The first read of the gate is what freezes it: `account1` keeps true from here on, whatever
    // its client learns later.
    EXPECT_TRUE(account1.bool_(gate));
    EXPECT_FALSE(account2.bool_(gate));

    // Each client keeps its cache under the client's proposed key, its scope and its user.
    std::set<std::string> scopedKeys;
    // The storage also holds entries of other tests, so only the two scopes are kept. Cutting at
    // the first "::" drops the proposed key: "K::u1.a1::u1" becomes "::u1.a1::u1". Being a set, it
    // merges several entries of one client into one.
    for (const auto& key : flagEnvironment().storage->keys())
        if (key.find("::u1.a1::") != std::string::npos || key.find("::u2.a2::") != std::string::npos)
            scopedKeys.insert(key.substr(key.find("::")));
    EXPECT_EQ(scopedKeys, (std::set<std::string>{"::u1.a1::u1", "::u2.a2::u2"}));

    // The non-dynamic gate stays frozen through a refresh that brings the flipped value.
    server().setGate("u1", "frozen_gate", false);
    runToEnd([&]() -> platform::Awaitable<void> { co_await account1.loadFlags(); });
    // The client itself already has the new value, so the true that follows can only come from the
    // service's frozen copy.
    EXPECT_FALSE(account1.clientService()->checkGateWithoutLoggingExposure("frozen_gate"));
    EXPECT_TRUE(account1.bool_(gate));
    // The second stale read is deliberate: the list below expects a single record for two reads,
    // so the staleness is logged once and not per read.
    EXPECT_TRUE(account1.bool_(gate));
    EXPECT_EQ(flagpoleRecords("Non-dynamic account Statsig flag"),
              (std::vector<std::string>{
                  "Non-dynamic account Statsig flag 'frozen_gate' returning stale value 'true' {a1}"}));

    // A second request for the scope gets the same client: no new client, no new initialize call.
    const auto initializeCalls = server().requests("/v1/initialize").size();
    InitializedProbe ready3;
    AccountStatsigFeatureFlagService again("a1", accountUser("u1", "a1"), manager, nullptr,
                                           ready3.callback());
    EXPECT_EQ(again.clientService(), account1.clientService());
    // Frozen values belong to the service object, not to the shared client. This new service has
    // read nothing yet, so it takes the client's current false while `account1` still answers
    // true.
    EXPECT_FALSE(again.bool_(gate));
    EXPECT_EQ(server().requests("/v1/initialize").size(), initializeCalls);
    // The client was already there, so the callback passed with the second request is not called.
    EXPECT_EQ(ready3.calls.load(), 0);
    EXPECT_EQ(ready1.calls.load(), 1);
}

// Follows the request count through three user changes: a normal one, an absent user and one that
// the server refuses. Each step waits for its own request before looking at the ids, as otherwise
// the previous request would still be the newest.
TEST_F(AccountStatsigFeatureFlagServiceTest, SetUserPushesTheMarkedUserAtOnceAndLogsAFailure) {
    InitializedProbe ready;
    AccountStatsigFeatureFlagService account("a3", accountUser("u3", "a3"), manager, nullptr,
                                             ready.callback());
    ASSERT_NE(ready.wait(), nullptr);
    // The service adds both ids by itself: the user passed in had none, and `workspace_id` carries
    // the account id.
    EXPECT_EQ(lastInitializeCustomIDs(),
              (std::map<std::string, std::string>{{"is_for_account_scoped_client", "true"},
                                                  {"workspace_id", "a3"}}));

    const auto before = server().requests("/v1/initialize").size();
    // The caller's ids are merged with the added ones, so three entries are expected from one
    // given.
    account.setUser(accountUser("u3", "a3", std::map<std::string, std::string>{{"a", "1"}}));
    ASSERT_TRUE(server().waitForRequests("/v1/initialize", before + 1));
    EXPECT_EQ(lastInitializeCustomIDs(),
              (std::map<std::string, std::string>{
                  {"a", "1"}, {"is_for_account_scoped_client", "true"}, {"workspace_id", "a3"}}));

    // An absent user reaches the client absent, without the marker.
    account.reset();
    ASSERT_TRUE(server().waitForRequests("/v1/initialize", before + 2));
    EXPECT_EQ(lastInitializeCustomIDs(), (std::map<std::string, std::string>{}));

    server().setInitializeStatus(500);
    // A marker given by the caller is kept: "no" is not overwritten with "true".
    account.setUser(
        accountUser("u3", "a3", std::map<std::string, std::string>{{"is_for_account_scoped_client", "no"}}));
    ASSERT_TRUE(server().waitForRequests("/v1/initialize", before + 3));
    EXPECT_EQ(lastInitializeCustomIDs()["is_for_account_scoped_client"], "no");
    // The request reaches the server before the client has handled the 500 and logged it, so the
    // record has to be polled for.
    ASSERT_TRUE(testsupport::pollUntil(
        [] { return !flagpoleRecords("Failed to update account Statsig user").empty(); }));
    // The reset's update may meet the failing server too, unless the failing switch superseded it.
    for (const auto& failure : flagpoleRecords("Failed to update account Statsig user"))
        EXPECT_TRUE(failure.starts_with(
            "Failed to update account Statsig user {a3} [Failed to update Statsig user. Error: "))
            << failure;
}

TEST_F(AccountStatsigFeatureFlagServiceTest, FailedReloadsKeepFrozenGatesAndOnlyReloadAllThrows) {
    server().setAnswer("u4", testsupport::FlagAnswer().gate("kept_gate", true));
    InitializedProbe ready;
    AccountStatsigFeatureFlagService account("a4", accountUser("u4", "a4"), manager, nullptr,
                                             ready.callback());
    ASSERT_NE(ready.wait(), nullptr);
    const StatsigFeatureFlag gate("kept_gate", false);
    const std::vector<StatsigFeatureFlag> listed(1, gate);
    // This read freezes the gate at true. Without it there would be no old value for the failing
    // reloads to keep.
    ASSERT_TRUE(account.bool_(gate));

    server().setGate("u4", "kept_gate", false);
    // The client takes the new value; the frozen gate keeps the old one.
    runToEnd([&]() -> platform::Awaitable<void> { co_await account.loadFlags(); });
    server().setInitializeStatus(500);
    // A failure in `forceReload` or `loadFlags` is logged and swallowed, so these two calls must
    // return normally. Only `forceReloadAllFlags` below passes the error on, and it logs it as
    // well.
    runToEnd([&]() -> platform::Awaitable<void> { co_await account.forceReload(listed); });
    runToEnd([&]() -> platform::Awaitable<void> { co_await account.loadFlags(); });
    EXPECT_THROW(runToEnd([&]() -> platform::Awaitable<void> { co_await account.forceReloadAllFlags(); }),
                 platform::Error);
    // The client has held false since the successful load, so true here proves that a failed
    // reload does not drop the frozen value.
    EXPECT_TRUE(account.bool_(gate));
    std::vector<std::string> failures;
    // Keeps this account's records and cuts each at " Error: ", because the text after it depends
    // on the underlying failure. The order of the three remaining lines follows the order of the
    // calls: reload, load, reload all.
    for (const auto& line : flagpoleRecords("Failed to"))
        if (line.find("{a4}") != std::string::npos)
            failures.push_back(line.substr(0, line.find(" Error: ")));
    EXPECT_EQ(failures, (std::vector<std::string>{
                            "Failed to reload account Statsig flags {a4} [Failed to refresh Statsig client.",
                            "Failed to load account Statsig flags {a4} [Failed to refresh Statsig client.",
                            "Failed to reload account Statsig flags {a4} [Failed to refresh Statsig client.",
                        }));

    server().setInitializeStatus(200);
    // A successful reload releases the frozen value of the listed gate, so the next read takes the
    // client's false.
    runToEnd([&]() -> platform::Awaitable<void> { co_await account.forceReload(listed); });
    EXPECT_FALSE(account.bool_(gate));
}

// Checks the options alone, without starting a client: the cache key is the proposed key, the
// scope and the user id joined by "::".
TEST_F(AccountStatsigFeatureFlagServiceTest, ClientOptionsKeepEachScopeInItsOwnCacheEntries) {
    const platform::statsig::StatsigUser withID{.userID = "u1"};
    const platform::statsig::StatsigUser withoutID;
    auto options = StatsigClientService::makeOptions("u1.a1");
    ASSERT_TRUE(options.customCacheKey);
    EXPECT_EQ(options.customCacheKey("K", withID), "K::u1.a1::u1");
    // A user without an id still gets a complete key with a fixed last part, so its entries stay
    // inside the scope.
    EXPECT_EQ(options.customCacheKey("K", withoutID), "K::u1.a1::unknown_user");
    EXPECT_EQ(options.storageType, platform::statsig::StorageType::multiFile);
    auto adapter = std::dynamic_pointer_cast<StatsigStorageProviderAdapter>(options.storageProvider);
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->storageProvider(), flagEnvironment().storage);
    EXPECT_EQ(options.urlSession, StatsigClientConfiguration::urlSession());
    // With no scope there is no key function at all, and the key is left to the library.
    EXPECT_FALSE(StatsigClientService::makeOptions(std::nullopt).customCacheKey);
}

// Without a storage provider each client keeps its cache in files of its own. A realistic scope, a
// user id of 23 characters in an account named by a UUID, makes a cache key of 138 bytes, whose
// hex would pass the longest file name: the next start, offline, still answers from it.
TEST_F(AccountStatsigFeatureFlagServiceTest,
       WithoutAStorageProviderARealisticScopeStartsOfflineFromItsCache) {
    testsupport::TemporaryDirectory state;
    // Points the state directory at a temporary one, so the cache files looked for below can only
    // come from this test.
    const testsupport::ScopedEnvironment stateHome("XDG_STATE_HOME", state.path().c_str());
    StatsigClientConfiguration::setStorageProvider(nullptr);
    // Restores the shared storage from a destructor, so that it happens even when an ASSERT
    // returns early. Declared after `stateHome`, it runs before the variable is put back and the
    // directory removed.
    struct RestoreStorage {
        ~RestoreStorage() { StatsigClientConfiguration::setStorageProvider(flagEnvironment().storage); }
    } restore;
    const std::string userID = "user-4c1d9a7e2b5f8a3c6b";
    const auto scope = StatsigClientScope::from(
        StatsigServiceUser({.id = userID, .accountID = "9D2F4C1A-6B3E-4F7A-8C5D-2E1B0A9F8C7D"}));
    server().setAnswer(userID, testsupport::FlagAnswer().gate("cached_gate", true));
    {
        // The enclosing block drops the test's references to the first client before the second
        // one starts, so the second has to get its value from the files.
        InitializedProbe ready;
        auto first = StatsigClientService::make(scope.serviceUser, scope.key.cacheKey(), ready.callback());
        ASSERT_EQ(ready.wait(), first);
        ASSERT_TRUE(first->checkGateWithoutLoggingExposure("cached_gate"));
    }
    std::vector<std::string> names;
    // The first seven characters are enough to recognise the "sha256-" prefix. A key of 138 bytes
    // would take 276 hex digits, more than the 255 bytes common file systems allow for a name, so
    // a digest is used instead.
    for (const auto& entry : std::filesystem::directory_iterator(state / "ferne" / "flags"))
        names.push_back(entry.path().filename().string().substr(0, 7));
    EXPECT_NE(std::find(names.begin(), names.end(), "sha256-"), names.end());

    // The server now holds back its initialize answers, so a true gate below can only come from
    // the cache. The test does not wait on `never` for the same reason.
    server().stallInitialize(true);
    InitializedProbe never;
    auto offline = StatsigClientService::make(scope.serviceUser, scope.key.cacheKey(), never.callback());
    EXPECT_TRUE(offline->checkGateWithoutLoggingExposure("cached_gate"));
    EXPECT_EQ(offline->getDynamicConfig("none").evaluationReason(),
              platform::statsig::EvaluationReason::unrecognized); // values are held: the cache's
    // Lets the held request finish and keeps the shared server from stalling the tests that
    // follow.
    server().stallInitialize(false);
}

TEST_F(AccountStatsigFeatureFlagServiceTest,
       AFailedStartIsLoggedThenReportedOnceAndTheCallbackMayUseTheManager) {
    server().setInitializeStatus(500);
    const auto scope = StatsigClientScope::from(StatsigServiceUser({.id = "u5", .accountID = "a5"}));
    std::atomic<int> calls{0};
    std::promise<void> done;
    std::vector<std::string> logsAtCallback;
    std::shared_ptr<StatsigClientService> fromCallback;
    // The callback calls back into the manager for the same scope. If the manager held a
    // non-recursive lock while calling it, this would block, and the timed wait below would report
    // it as a failure.
    auto service = manager.client(scope, [&](std::shared_ptr<StatsigClientService>) {
        // Guards the promise, which may be fulfilled only once, while still counting extra calls
        // for the last assertion.
        if (calls.fetch_add(1) > 0)
            return;
        // The log is read inside the callback, not after it, because the point is that the failure
        // is already recorded when the callback runs.
        for (const auto& entry :
             testhooks::programRecorder()->entriesOn("statsig", "Failed to start Statsig client: "))
            logsAtCallback.push_back(entry.text);
        fromCallback = manager.client(scope);
        // Must come last: fulfilling the promise is what makes the plain variables written above
        // visible to the test thread, which reads them only after the wait.
        done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(testsupport::kPatience), std::future_status::ready);
    // A failed start does not remove the client from the manager; the scope still yields the same
    // object.
    EXPECT_EQ(fromCallback, service);
    ASSERT_EQ(logsAtCallback.size(), 1u);
    EXPECT_NE(logsAtCallback[0].find("500"), std::string::npos) << logsAtCallback[0];
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(AccountStatsigFeatureFlagServiceTest, ASupersededUserSwitchIsNoFailure) {
    InitializedProbe ready;
    auto service = StatsigClientService::make(StatsigServiceUser({.id = "u6", .accountID = "a6"}), "u6.a6",
                                              ready.callback());
    ASSERT_EQ(ready.wait(), service);

    const auto before = server().requests("/v1/initialize").size();
    // Stalling keeps the first update unfinished, so that the second one really overtakes it.
    server().stallInitialize(true);
    // The two users differ only in email, so even a change that leaves the id alone counts as a
    // new switch.
    const std::optional firstUser = StatsigServiceUser({.id = "u6", .accountID = "a6", .email = "first@x"});
    const std::optional secondUser = StatsigServiceUser({.id = "u6", .accountID = "a6", .email = "second@x"});
    auto first =
        platform::spawn([&]() -> platform::Awaitable<void> { co_await service->updateUser(firstUser); });
    // Without this wait the second update could be sent first, and nothing would be superseded.
    ASSERT_TRUE(server().waitForRequests("/v1/initialize", before + 1));
    auto second =
        platform::spawn([&]() -> platform::Awaitable<void> { co_await service->updateUser(secondUser); });
    // The server is still stalled here, so the first update ends because the second replaced it,
    // not because an answer came. Releasing the stall before this line would lose that proof.
    EXPECT_NO_THROW(first.blockingValue());
    server().stallInitialize(false);
    EXPECT_NO_THROW(second.blockingValue());
}

namespace {

// Name and key differ on purpose: the server is expected to receive the bare key as the event
// name, so an event sent under "Test: ..." would be missed by the prefix filter and fail the
// comparison.
struct TestEvent final : AnalyticsEvent {
    std::string eventKey;
    bool excluded = false;
    TestEvent(std::string key, bool excluded = false) : eventKey(std::move(key)), excluded(excluded) {}
    std::string name() const override { return "Test: " + eventKey; }
    std::string key() const override { return eventKey; }
    bool reservedFlag() const override { return false; }
    bool isExcludedFromStatsig() const override { return excluded; }
};

/// The text of `key` inside the object `value` (nested keys separated by "."); "" when absent.
std::string textAt(const Value& value, const std::string& path) {
    const Value* current = &value;
    std::string rest = path;
    // Takes one path part per round: "user.custom.team" looks up "user", then "custom", then
    // "team", and stops when no dot is left. A missing key makes `current` null, which ends the
    // loop.
    while (current && current->isObject()) {
        const auto dot = rest.find('.');
        current = current->asObject().find(rest.substr(0, dot));
        if (dot == std::string::npos)
            break;
        rest = rest.substr(dot + 1);
    }
    if (!current)
        return "";
    if (const auto* text = current->getIf<std::string>())
        return *text;
    // Numbers come out with six decimals, 2.5 as "2.500000". An expected "a=1" therefore also
    // shows that the metadata value was sent as text and not as a number.
    if (const auto* number = current->getIf<double>())
        return std::to_string(*number);
    // Marks a value that is present but neither text nor number, so it cannot be mistaken for an
    // absent one.
    return "?";
}

} // namespace

TEST_F(AccountStatsigFeatureFlagServiceTest,
       AnalyticsEventsReachTheEventEndpointWithTextMetadataAndTheirUser) {
    auto environment = StatsigService::Environment::live();
    // Random suite names give each run empty defaults, so no user stored by an earlier run is
    // picked up.
    environment.userDefaults = platform::UserDefaults::suite("flag-user-" + platform::UUID().uuidString());
    environment.standardDefaults =
        platform::UserDefaults::suite("flag-standard-" + platform::UUID().uuidString());
    auto statsigService = std::make_shared<StatsigService>(std::move(environment));
    // The sink is constructed without a service, so the override has to be in place before it
    // starts. Session and user are set before the start as well.
    Container::statsigService().registerOverride([statsigService] { return statsigService; });
    statsigService->useURLSession(StatsigClientConfiguration::urlSession());
    statsigService->setStatsigUser(StatsigServiceUser({.id = "cu", .accountID = "ca"}));

    StatsigAnalyticsService sink;
    sink.start();
    ASSERT_TRUE(statsigService->didStart());
    const SourceLocation site{"Tests.cpp", 1, "test"};
    // The first property set is expected under the user's custom fields and the second in the
    // event metadata, where the nested map is flattened to the text "{a:1,b:true}".
    sink.track(
        TestEvent("convora_ios_opened"), std::nullopt,
        AnalyticsProperties{{"plan_type", "vondel"}, {"team", "blue"}},
        AnalyticsProperties{{"a", 1}, {"m", std::map<std::string, platform::Any>{{"a", 1}, {"b", true}}}},
        site);
    // Carries the same key prefix as the others, so it would show up in the compared list if the
    // exclusion did not work.
    sink.track(TestEvent("convora_ios_hidden", true), std::nullopt, std::nullopt, std::nullopt, site);
    // The identity applies to this one event: it is expected with user "oid", and the next one
    // again with "cu".
    sink.track(TestEvent("convora_ios_scored"), 2.5, AnalyticsUserIdentity{.id = "oid"}, std::nullopt,
               std::nullopt, site);
    // The absent list element is skipped, so the three entries arrive as "x,y".
    sink.track(TestEvent("convora_ios_named"), std::string("v"), std::nullopt, std::nullopt,
               AnalyticsProperties{{"list", std::vector<std::optional<std::string>>{"x", std::nullopt, "y"}}},
               site);

    // Events are logged on the service queue in tracking order; a flush queued after them sends them.
    const auto batches = server().requests("/v1/rgstr").size();
    platform::spawn(StatsigService::queue(), [statsigService]() -> platform::Awaitable<void> {
        statsigService->client()->flush();
        co_return;
    }).blockingValue();
    ASSERT_TRUE(server().waitForRequests("/v1/rgstr", batches + 1));

    std::vector<std::string> lines;
    // The server returns events from the whole process, so the key prefix picks out those of this
    // test. Their order is compared too and must match the tracking order.
    for (const auto& event : server().events()) {
        const auto name = textAt(event, "eventName");
        if (!name.starts_with("convora_ios_"))
            continue;
        lines.push_back(name + " value=" + textAt(event, "value") + " a=" + textAt(event, "metadata.a") +
                        " m=" + textAt(event, "metadata.m") + " list=" + textAt(event, "metadata.list") +
                        " user=" + textAt(event, "user.userID") +
                        " plan=" + textAt(event, "user.custom.plan_type") +
                        " team=" + textAt(event, "user.custom.team"));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "convora_ios_opened value= a=1 m={a:1,b:true} list= user=cu plan=vondel team=blue",
                         "convora_ios_scored value=2.500000 a= m= list= user=oid plan= team=",
                         "convora_ios_named value=v a= m= list=x,y user=cu plan= team=",
                     }));
    // The started service and its client end with the test, while the service queue still runs.
    Container::statsigService().registerOverride([] { return std::make_shared<StatsigService>(); });
}
