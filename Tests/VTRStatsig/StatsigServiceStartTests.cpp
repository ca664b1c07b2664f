/*
 * A StatsigService is started with a client factory that records its arguments and returns no
 * client, so the tests can inspect the start without a network. They build the service from an
 * Environment, hand it a session or storage provider where needed, start it, and then read the
 * recorded options, the defaults suites and the program-wide log recorder. Covered are the purge
 * and migration of the old cache, session order, user persistence, failed user switches and the
 * sharing of one flag service through the container. Settings such as the session and the provider
 * have to be given before the start, because the client's options are fixed there.
 */
#include "Analytics/Analytics.h"
#include "VTRLogging/Testing/RecordingLogger.h"
#include "VTRStatsig/StatsigFeatureFlagService.h"

#include "Platform/Concurrency/Task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vtr;
namespace statsig = platform::statsig;

namespace {

// Under "u1" the purged keys surround one that must survive; under "u2" they are all there is, in
// the other order. The number under "time" sits beside the users, so a purge that took every
// top-level value for an object would trip on it.
const std::string oldCache =
    R"({"u1":{"dynamic_configs":{"purged-one":{"v":1},"kept":{"v":2},"purged-two":{"v":3}},"feature_gates":{}},)"
    R"("u2":{"dynamic_configs":{"purged-two":{},"purged-one":{}}},"time":5})";

platform::PropertyListValue data(const std::string& text) {
    return platform::PropertyListValue(platform::PropertyListValue::Data(text.begin(), text.end()));
}

/// A service whose client is never made (the start body's `makeClient` records its arguments),
/// with its own defaults suites.
class StatsigServiceStartTest : public ::testing::Test {
protected:
    // Some tests call this again inside their loops to get empty suites and a cleared recorder.
    // The process id keeps parallel test processes apart and the counter keeps suites within one
    // process apart. It leaves madeClients alone, so those loops clear it themselves.
    void SetUp() override {
        testhooks::programRecorder()->clear();
        static std::atomic<int> counter{0};
        const auto prefix = "flag-start-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        userDefaults = platform::UserDefaults::suite(prefix + ".StatsigService");
        standardDefaults = platform::UserDefaults::suite(prefix + ".standard");
    }

    /// Unit-test builds skip the assertion that a session was handed over.
    std::shared_ptr<StatsigService> makeService(bool runningForUnitTests = true) {
        StatsigService::Environment environment;
        environment.settings = {
            .clientKey = "key", .baseURL = std::nullopt, .purgedConfigKeys = {"purged-one", "purged-two"}};
        environment.userDefaults = userDefaults;
        environment.standardDefaults = standardDefaults;
        // The function is copied here, so a test that wants another device id must replace the
        // member before it calls makeService.
        environment.stableID = stableID;
        environment.clientUserFacts = [] { return ClientUserFacts::live(); };
        environment.isRunningForUnitTests = runningForUnitTests;
        // The lambda writes into the fixture, so the service must not start after the fixture is
        // gone. The completion is dropped and the result is null: the service counts as started
        // but has no client to ask.
        environment.makeClient = [this](std::string, statsig::StatsigUser user,
                                        statsig::StatsigOptions options, statsig::StatsigCompletion) {
            madeClients.push_back({std::move(user), std::move(options)});
            return std::shared_ptr<statsig::StatsigClient>();
        };
        return std::make_shared<StatsigService>(std::move(environment));
    }

    static std::vector<std::string> texts(const std::string& logName) {
        std::vector<std::string> found;
        for (const auto& entry : testhooks::programRecorder()->entriesOn(logName))
            found.push_back(entry.text);
        return found;
    }

    struct MadeClient {
        statsig::StatsigUser user;
        statsig::StatsigOptions options;
    };
    // Entries stay in the order of the starts and add up over all services made in one test.
    std::vector<MadeClient> madeClients;
    std::function<std::string()> stableID = [] { return std::string("device-1"); };
    std::optional<platform::UserDefaults> userDefaults;
    std::optional<platform::UserDefaults> standardDefaults;
};

/// Keeps the last flag-client user that the analytics layer handed to its sinks.
class FlagUserSink final : public ProtobufAnalyticsService {
public:
    void start() override {}
    void setStatsigMetadata(const std::optional<StatsigSDKMetadata>&) override {}
    // The analytics layer pushes the user in here and the test reads a copy through last(); both
    // go through the Locked wrapper.
    void setStatsigUser(const StatsigUser& user) override { last_.store(user); }
    void track(const google::protobuf::Message&, const std::optional<AnalyticsUserIdentity>&,
               const std::optional<AnalyticsProperties>&, const SourceLocation&) override {}
    StatsigUser last() const { return last_.load(); }

private:
    platform::Locked<StatsigUser> last_;
};

} // namespace

// Each row gives the cache entry and marker before the start, and the entry, number of writes,
// marker and log records after it. Counting the writes tells an entry left alone from one
// rewritten with the same content.
TEST_F(StatsigServiceStartTest, PurgeRemovesBothConfigKeysFromEveryUserOnceAndSetsTheMarker) {
    struct Case {
        const char* name;
        std::optional<std::string> entry;
        bool markedBefore;
        std::optional<std::string> entryAfter;
        int writes;
        bool markedAfter;
        std::vector<std::string> records;
    };
    const std::string untouched = R"({"u1":{"dynamic_configs":{"kept":{"v":2}}}})";
    // In the first row "u2" keeps an empty dynamic_configs object, since the purge takes out keys
    // and not their parents. A readable cache without the keys still sets the marker, but writes
    // and logs nothing. A missing entry, a non-object and broken JSON leave the marker unset, so
    // the next start looks again.
    const Case cases[] = {
        {"both keys under two users",
         oldCache,
         false,
         R"({"u1":{"dynamic_configs":{"kept":{"v":2}},"feature_gates":{}},"u2":{"dynamic_configs":{}},"time":5})",
         1,
         true,
         {"Removing cached values as part of statsig_clear_20240920"}},
        {"neither key", untouched, false, untouched, 0, true, {}},
        {"no old entry", std::nullopt, false, std::nullopt, 0, false, {}},
        {"JSON but not an object", "[1]", false, "[1]", 0, false, {}},
        {"marker already set", oldCache, true, oldCache, 0, true, {}},
        // Each start repeats the check, and each fails.
        {"not JSON",
         "{\"u1\":",
         false,
         "{\"u1\":",
         0,
         false,
         {"Error purging configs from Statsig cache", "Error purging configs from Statsig cache"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh suites are needed for each row, or the marker set by the first would switch off
        // the purge in those that follow.
        SetUp();
        if (c.entry)
            standardDefaults->set(data(*c.entry), StatsigService::localStorageKey);
        if (c.markedBefore)
            standardDefaults->set(true, StatsigService::purgeMarkerKey);
        int writes = 0;
        // The observer is added after the entry was seeded, so the seeding is not counted. With
        // the first row the purge of two users and both keys gives one write, not one per key or
        // user.
        const auto observation = standardDefaults->addObserver(StatsigService::localStorageKey,
                                                               [&](const std::string&) { ++writes; });

        auto service = makeService();
        service->startIfNeeded();
        service->startIfNeeded(); // a second start only repeats the check
        standardDefaults->removeObserver(observation);

        const auto stored = standardDefaults->dataForKey(StatsigService::localStorageKey);
        // The stored bytes are compared as text, and a missing entry stays nullopt so that it
        // differs from an empty one.
        EXPECT_EQ(stored ? std::optional(std::string(stored->begin(), stored->end())) : std::nullopt,
                  c.entryAfter);
        EXPECT_EQ(writes, c.writes);
        EXPECT_EQ(standardDefaults->boolForKey(StatsigService::purgeMarkerKey), c.markedAfter);
        EXPECT_EQ(texts("statsig"), c.records);
        // Two starts give one client, also for the row whose cache cannot be parsed.
        EXPECT_EQ(madeClients.size(), 1u); // the start goes on whatever the purge did
        madeClients.clear();
    }
}

// The second session replaces the first because both come before the start. The third call comes
// too late: it is logged and changes nothing, and the start after it makes no further client.
TEST_F(StatsigServiceStartTest, StartsOnceWithTheLastSessionGivenBeforeIt) {
    auto service = makeService();
    auto first = platform::URLSession::make(platform::URLSessionConfiguration::defaultConfiguration());
    auto second = platform::URLSession::make(platform::URLSessionConfiguration::defaultConfiguration());
    service->useURLSession(first);
    service->useURLSession(second);
    service->startIfNeeded();
    service->useURLSession(first);
    service->startIfNeeded();

    ASSERT_EQ(madeClients.size(), 1u);
    // Had the late call been honoured, or the first one kept, this would be the other session.
    EXPECT_EQ(madeClients[0].options.urlSession, second);
    EXPECT_EQ(madeClients[0].options.overrideStableID, "device-1");
    // The client refreshes its values every five minutes and keeps its cache in the shared entry.
    const auto& options = madeClients[0].options;
    EXPECT_TRUE(options.enableAutoValueUpdate);
    EXPECT_EQ(options.autoValueUpdateInterval, std::chrono::seconds(300));
    EXPECT_EQ(options.storageType, statsig::StorageType::automatic);
    EXPECT_TRUE(options.eventLoggingEnabled);
    EXPECT_EQ(options.environment.tier, "production");
    EXPECT_EQ(texts("statsig"),
              std::vector<std::string>{"URL session should be configured before the service is started"});
}

TEST_F(StatsigServiceStartTest, StartWithoutSessionIsReportedAndGoesOn) {
    makeService(true)->startIfNeeded();
    EXPECT_TRUE(texts("statsig").empty());
    // Outside unit-test mode the missing session is reported, yet the client is still made, with a
    // null session. Both services record into the same vector, so this one's client is at index 1.
    makeService(false)->startIfNeeded();
    EXPECT_EQ(madeClients.size(), 2u);
    EXPECT_EQ(madeClients[1].options.urlSession, nullptr);
    EXPECT_EQ(texts("statsig"),
              std::vector<std::string>{"URL session must be set before Statsig is initialized"});
}

TEST_F(StatsigServiceStartTest, StartOnTheServiceQueueIsReportedAndRunsInline) {
    auto service = makeService();
    service->useURLSession(
        platform::URLSession::make(platform::URLSessionConfiguration::defaultConfiguration()));
    // The wait below keeps the captured references alive until the queued block has run, and makes
    // what it wrote on the queue visible to this thread.
    std::promise<void> done;
    // A start that handed its work to this queue and waited for it would block itself here, hence
    // the inline run that the log reports.
    StatsigService::queue().dispatch([&] {
        service->startIfNeeded();
        done.set_value();
    });
    done.get_future().wait();
    EXPECT_EQ(madeClients.size(), 1u);
    EXPECT_EQ(texts("statsig"), std::vector<std::string>{
                                    "startIfNeeded() called on the Statsig service queue; starting inline"});
}

TEST_F(StatsigServiceStartTest, MigratesTheOldCacheToAStorageProviderOnlyWhenItsWriteSucceeds) {
    // A storage provider in memory whose write can be made to fail. It throws before it stores
    // anything, so a failed migration leaves the map empty.
    struct Provider final : StatsigServiceStorageProvider {
        bool fails = false;
        std::map<std::string, std::vector<std::uint8_t>> written;
        std::optional<std::vector<std::uint8_t>> read(const std::string&) override { return std::nullopt; }
        void write(const std::vector<std::uint8_t>& data, const std::string& key) override {
            if (fails)
                throw std::runtime_error("disk full");
            written[key] = data;
        }
        void remove(const std::string&) override {}
    };
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing provider" : "working provider");
        SetUp();
        // This text is nine bytes long, which is the size the migration message below must give.
        const std::string entry = R"({"u1":{}})";
        standardDefaults->set(data(entry), StatsigService::localStorageKey);
        auto provider = std::make_shared<Provider>();
        provider->fails = fails;
        auto service = makeService();
        // The provider has to be known before the start, since the migration and the choice of the
        // client's storage both happen there.
        service->useStorageProvider(provider);
        service->startIfNeeded();

        ASSERT_EQ(madeClients.size(), 1u);
        // The old entry is removed only after the write succeeded. If it failed, the client gets
        // no provider and the entry stays in the defaults, so the cached values are not lost.
        EXPECT_EQ(madeClients[0].options.storageProvider != nullptr, !fails);
        EXPECT_EQ(standardDefaults->dataForKey(StatsigService::localStorageKey).has_value(), fails);
        EXPECT_EQ(provider->written.count(StatsigService::storageProviderCacheKey), fails ? 0u : 1u);
        std::vector<std::string> expected{
            "Performing 1 time migration of 9 bytes of Statsig data from UserDefaults to StorageProvider"};
        // The announcement comes before the attempt, so a failed migration leaves both records, in
        // this order.
        if (fails)
            expected.push_back("Failed to migrate Statsig data from UserDefaults to StorageProvider");
        EXPECT_EQ(texts("statsig"), expected);
        madeClients.clear();
    }
}

TEST_F(StatsigServiceStartTest, UserChangesArePersistedAndWaitForTheNextLoad) {
    auto service = makeService();
    // A plan type outside the known ones has to pass through as its own text; further down it also
    // counts as not paid.
    FeatureFlagUser user{
        .id = "u7", .accountID = "a7", .planType = FeatureFlagUser::PlanType::unknown("custom")};
    // The static makes configure run once per process, even if the test is repeated, and keeps the
    // sink alive from then on.
    static const auto sink = [] {
        auto made = std::make_shared<FlagUserSink>();
        Analytics::configure({made});
        return made;
    }();
    // No start is called here: the client recorded by the time of the check below comes from
    // building or using the flag service.
    StatsigFeatureFlagService flagService(service);
    flagService.setUser(user);
    // The change is visible in the service at once, although the client was made with the user
    // from before it.
    EXPECT_EQ(service->user().userID, "u7");
    // The analytics layer gets the client user with its ids, and custom fields as texts.
    const auto analyticsUser = sink->last();
    EXPECT_EQ(analyticsUser.userID, "u7");
    EXPECT_EQ(analyticsUser.customIDs, (std::map<std::string, std::string>{{"workspace_id", "a7"}}));
    EXPECT_EQ(analyticsUser.custom.at("plan_type"), "custom");
    EXPECT_EQ(analyticsUser.custom.at("has_paid_plan"), "false");
    EXPECT_EQ(analyticsUser.custom.at("auth_status"), "logged_in");
    EXPECT_EQ(StatsigServiceUser::load(userDefaults)->id, "u7");
    EXPECT_EQ(madeClients.at(0).user.userID, std::nullopt); // the client started with the earlier user

    // A reset stores a user without an id instead of deleting the stored one, which is why the
    // load below can still be dereferenced.
    flagService.reset();
    EXPECT_EQ(service->user().userID, std::nullopt);
    EXPECT_EQ(StatsigServiceUser::load(userDefaults)->id, std::nullopt);
}

TEST_F(StatsigServiceStartTest, FailedUserSwitchesAreLoggedAndOnlyForceReloadAllRethrows) {
    auto service = makeService(); // its client is never made, so every switch fails
    StatsigFeatureFlagService flagService(service);
    // The operation runs as a task and this thread waits for it; an error thrown inside comes out
    // of blockingValue, which the try block below relies on.
    auto run = [](std::function<platform::Awaitable<void>()> operation) {
        platform::Task<void>::spawn(std::move(operation)).blockingValue();
    };
    const StatsigFeatureFlag listed("listed", false);

    // An error that escaped from loadFlags or forceReload would end the test here, so passing
    // these two calls shows that they swallow the failure after logging it.
    run([&]() -> platform::Awaitable<void> { co_await flagService.loadFlags(); });
    run([&]() -> platform::Awaitable<void> {
        std::vector<StatsigFeatureFlag> flags{listed};
        co_await flagService.forceReload(std::move(flags));
    });
    try {
        run([&]() -> platform::Awaitable<void> { co_await flagService.forceReloadAllFlags(); });
        ADD_FAILURE() << "no error";
    } catch (const StatsigServiceError& error) {
        // The error wraps the cause: a general sentence for the user first, then the reason on a
        // second line.
        EXPECT_EQ(
            error.description(),
            "Failed to update user data. Please try again.\nError: The Statsig client has not been started");
    }
    // There are three failures but two wordings, as both reload calls log the same text. The
    // rethrown error is logged as well.
    EXPECT_EQ(texts("flagpole"),
              (std::vector<std::string>{"Failed to load Statsig flags", "Failed to reload Statsig flags",
                                        "Failed to reload Statsig flags"}));
}

// The container is emptied first, then the device id and the service override are set, and only
// then are the managers resolved. An entry resolved earlier would keep a service built without
// them.
TEST_F(StatsigServiceStartTest, ManagersShareOneFlagServiceWhateverOrderTheyAreResolvedIn) {
    platform::Container::shared().reset();
    // The device id is a container entry too, resolved while the flag service is being built.
    static const platform::Factory<std::string> deviceID(
        "testDeviceID", platform::Scope::singleton, [] { return std::make_shared<std::string>("device-9"); });
    // Reading the id through the container makes one entry resolve another while it is itself
    // being built, which must neither hang nor fail.
    stableID = [] { return *deviceID(); };
    auto service = makeService();
    Container::statsigService().registerOverride([service] { return service; });

    const auto experiments = Container::experimentManager()();
    const auto configs = Container::remoteConfigManager()();
    const auto gates = Container::statsigFeatureFlagManager()();
    const auto flagService = Container::statsigFeatureFlagService()();
    using Experiments = ExperimentService<StatsigExperiment, StatsigExperimentLayer>;
    // Each manager holds the flag service through a different base class, so the cast picks the
    // matching base before the addresses are compared.
    EXPECT_EQ(experiments->service().get(), static_cast<Experiments*>(flagService.get()));
    EXPECT_EQ(configs->service().get(),
              static_cast<RemoteConfigService<StatsigRemoteConfig>*>(flagService.get()));
    EXPECT_EQ(gates->service().get(),
              static_cast<FeatureFlagService<StatsigFeatureFlag>*>(flagService.get()));
    EXPECT_EQ(flagService->statsigService(), service);
    EXPECT_EQ(flagService->serviceID(), "StatsigFeatureFlags");
    // All these resolutions led to one start. The device id shows that the nested entry was
    // resolved in the course of it.
    ASSERT_EQ(madeClients.size(), 1u);
    EXPECT_EQ(madeClients[0].options.overrideStableID, "device-9");

    // The key entry points read through these entries; without a client they give the defaults.
    EXPECT_FALSE(StatsigFeatureFlag("entry_gate", false)());
    // The default passed in comes back, since there is no client that could supply a "limit".
    EXPECT_EQ(StatsigRemoteConfig("entry_config", false).value("limit", 12), 12);
    EXPECT_EQ(StatsigExperimentLayer("entry_layer", false, false).wrappedValue().layer().name(), "");
    // Of the reads above, the gate is the one that reports an evaluation, with its name, value and
    // the id of the answering service.
    EXPECT_EQ(testhooks::programRecorder()->typeCallDetails("setFeatureFlagEvaluated"),
              std::vector<std::string>{"entry_gate: false (StatsigFeatureFlags)"});
    // The override holds this test's service, so it is dropped before another test resolves the
    // entry.
    platform::Container::shared().reset();
}
