/*
 * A real client runs here against a local flag server, with its timers on a clock that the tests
 * move by hand. The container builds the service from environment(), the tests hand it a pinned
 * session, and the first use of the flag service starts the client, whose completion fulfils the
 * promise that awaitStart waits for. The tests then read gates, change the server's answers and
 * inspect the requests that arrived. The container, the log recorder and the user directories are
 * shared by the process, so set-up and tear-down must empty the container in a fixed order.
 */
#include "../Support/FlagServer.h"
#include "../Support/PinnedFlagSession.h"
#include "../Support/TemporaryDirectory.h"
#include "VTRLogging/Testing/RecordingLogger.h"
#include "VTRStatsig/StatsigFeatureFlagService.h"

#include "Platform/Coding/JSON.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace vtr;
namespace statsig = platform::statsig;
namespace coding = platform::coding;

namespace {

/// The user directories of the whole program (the client's file cache, the defaults suites),
/// fixed before anything reads them.
const std::filesystem::path& programDirectory() {
    // Built at the first call and kept until the program ends, so the environment variables below
    // point to an existing directory for as long as tests run.
    static const testsupport::TemporaryDirectory directory;
    return directory.path();
}
// This runs during static initialization, before main and so before any fixture exists. The last
// argument of setenv replaces values inherited from the shell, which keeps the tests out of the
// real user directories.
const bool directoriesSet = [] {
    ::setenv("XDG_STATE_HOME", (programDirectory() / "state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (programDirectory() / "config").c_str(), 1);
    return true;
}();

// Walks down one key at a time. A missing key or a node that is not an object turns the pointer
// null, and it stays null for the rest of the path. The result points into the tree, which must
// outlive it.
const coding::Value* at(const coding::Value& tree, std::initializer_list<const char*> path) {
    const coding::Value* node = &tree;
    for (const char* key : path) {
        node = node && node->isObject() ? node->asObject().find(key) : nullptr;
    }
    return node;
}

std::string text(const coding::Value* value) {
    return value && value->getIf<std::string>() ? *value->getIf<std::string>() : "<none>";
}

/// One flag service set up as the broker sets it up, against a local flag server, with the
/// client's timers on a manual clock. The container's "statsigService" makes it.
class StatsigServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(directoriesSet);
        platform::Container::shared().reset();
        testhooks::programRecorder()->clear();
        static std::atomic<int> counter{0};
        suitePrefix = "flag-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        userDefaults = platform::UserDefaults::suite(suitePrefix + ".StatsigService");
        standardDefaults = platform::UserDefaults::suite(suitePrefix + ".standard");
        // The environment is built when the entry is first resolved, not here, so a test can still
        // change the fixture's members before that.
        Container::statsigService().registerOverride(
            [this] { return std::make_shared<StatsigService>(environment()); });
    }
    void TearDown() override {
        // The stall is lifted first, because a client that ends waits for its requests and would
        // otherwise wait for an answer that does not come.
        server.stallInitialize(false);
        resetContainer();
    }

    /// Empties the container. The service, and with it the client, ends here on the test's thread,
    /// outside the container's lock and after the work queued for it: a client that ends waits for
    /// its requests, which resolve container entries, and the next test's start waits for the queue.
    static void resetContainer() {
        // This reference keeps the service alive across the reset and the queue's sync, and lets
        // go of it when the function returns. If the test resolved no service, one is made here
        // and dropped again.
        auto service = Container::statsigService()();
        platform::Container::shared().reset();
        StatsigService::queue().sync([] {});
    }

    StatsigService::Environment environment() {
        StatsigService::Environment environment;
        environment.settings = {.clientKey = "client-test-key",
                                .baseURL = server.baseURL(),
                                .purgedConfigKeys = {"purged-one", "purged-two"}};
        environment.userDefaults = userDefaults;
        environment.standardDefaults = standardDefaults;
        environment.stableID = [] { return std::string("device-1"); };
        environment.clientUserFacts = [] { return ClientUserFacts::live(); };
        // A raw pointer to a fixture member: it stays valid because TearDown ends the service
        // before the members are destroyed.
        environment.clock = &clock;
        // The promise is captured by value, so a test can put a new one in the fixture for a
        // second service without the first client's completion reaching it.
        environment.makeClient = [started = started](std::string key, statsig::StatsigUser user,
                                                     statsig::StatsigOptions options,
                                                     statsig::StatsigCompletion completion) {
            return statsig::StatsigClient::make(std::move(key), std::move(user), std::move(options),
                                                [started, completion](auto error) {
                                                    // The service's own completion runs before the
                                                    // promise is fulfilled. Whatever it does there, such
                                                    // as logging a failed start, is done when awaitStart
                                                    // returns.
                                                    completion(error);
                                                    started->set_value(std::move(error));
                                                });
        };
        return environment;
    }

    /// The start's completion, once the client reported it.
    std::optional<statsig::StatsigClientError> awaitStart() {
        // A promise gives out its future once, so this may be called once for each promise put in
        // "started".
        auto future = started->get_future();
        if (future.wait_for(testsupport::kPatience) != std::future_status::ready) {
            // A fatal assertion cannot be used in a function that returns a value, so the time-out
            // is recorded and an error is returned, which also fails callers that expect nullopt.
            ADD_FAILURE() << "the client did not report the end of its start";
            return statsig::StatsigClientError(statsig::StatsigClientError::Code::requestFailed, "no start");
        }
        return future.get();
    }

    /// The broker's part of the start-up: resolve the service and hand it the pinned session.
    std::shared_ptr<StatsigService> resolveWithPinnedSession() {
        auto service = Container::statsigService()();
        // The session has to arrive before anything starts the client, so tests call this ahead of
        // the first gate read.
        service->useURLSession(testsupport::pinnedFlagSession(directory.path()));
        return service;
    }

    static void run(std::function<platform::Awaitable<void>()> operation) {
        platform::Task<void>::spawn(std::move(operation)).blockingValue();
    }

    testsupport::TemporaryDirectory directory;
    testsupport::FlagServer server;
    platform::ManualClock clock;
    std::string suitePrefix;
    std::optional<platform::UserDefaults> userDefaults;
    std::optional<platform::UserDefaults> standardDefaults;
    std::shared_ptr<std::promise<std::optional<statsig::StatsigClientError>>> started =
        std::make_shared<std::promise<std::optional<statsig::StatsigClientError>>>();
};

} // namespace

TEST_F(StatsigServiceTest, BrokerStartUpMakesOneInitializeRequestForThePersistedUser) {
    // The user is saved before the service is resolved, so that the start can find it in the
    // defaults. The request checked below must then already carry "u1".
    StatsigServiceUser(
        StatsigServiceUser::Arguments{.id = "u1", .accountID = "a1", .email = "u1@example.com"})
        .save(userDefaults);
    server.setAnswer("u1", testsupport::FlagAnswer().gate("startup_gate", true));

    resolveWithPinnedSession();
    const StatsigFeatureFlag gate("startup_gate", true);
    gate(); // the logging set-up's first read builds the flag service, which starts the client
    EXPECT_EQ(awaitStart(), std::nullopt);
    // The gate is dynamic, so the read before the start finished does not fix its value and this
    // one sees the server's answer.
    EXPECT_TRUE(gate());

    const auto requests = server.requests("/v1/initialize");
    // Resolving the service, handing over the session and reading the gate twice must together
    // cost one request.
    ASSERT_EQ(requests.size(), 1u);
    const auto& body = requests[0].json;
    EXPECT_EQ(text(at(body, {"user", "userID"})), "u1");
    EXPECT_EQ(text(at(body, {"user", "custom", "auth_status"})), "logged_in");
    // The account id is expected in two places, among the custom fields and among the custom ids,
    // whereas the email is looked for under the private attributes.
    EXPECT_EQ(text(at(body, {"user", "custom", "workspace_id"})), "a1");
    EXPECT_EQ(text(at(body, {"user", "customIDs", "workspace_id"})), "a1");
    EXPECT_EQ(text(at(body, {"user", "privateAttributes", "email"})), "u1@example.com");
    EXPECT_EQ(text(at(body, {"metadata", "stableID"})), "device-1");
    EXPECT_EQ(text(at(body, {"environment", "tier"})), "production");
}

TEST_F(StatsigServiceTest, FrozenGateStaysTrueWithOneStaleWarningUntilAForcedReload) {
    server.setAnswer(std::nullopt, testsupport::FlagAnswer().gate("g", true));
    auto service = resolveWithPinnedSession();
    auto flagService = Container::statsigFeatureFlagService()();
    EXPECT_EQ(awaitStart(), std::nullopt);

    // A gate that is not dynamic keeps the first value read from the client until a forced reload
    // succeeds.
    const StatsigFeatureFlag gate("g", false);
    EXPECT_TRUE(gate());
    server.setGate(std::nullopt, "g", false);
    // Refreshes the client's values behind the gate's back and waits for the answer, so the reads
    // that follow cannot race with it.
    const auto refresh = [&service] {
        std::promise<std::optional<statsig::StatsigClientError>> refreshed;
        service->client()->refreshCache([&](auto error) { refreshed.set_value(error); });
        auto answer = refreshed.get_future();
        ASSERT_EQ(answer.wait_for(testsupport::kPatience), std::future_status::ready);
        EXPECT_EQ(answer.get(), std::nullopt);
    };
    refresh();

    for (int read = 0; read < 3; ++read)
        EXPECT_TRUE(gate());
    // Three stale reads must leave one warning, not three.
    const auto warnings = testhooks::programRecorder()->entriesOn("flagpole", "Non-dynamic flag 'g'");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text, "Non-dynamic flag 'g' returning stale value 'true'");

    run([]() -> platform::Awaitable<void> {
        co_await Container::statsigFeatureFlagManager()()->forceReloadAllFlags();
    });
    EXPECT_FALSE(gate());
    // The start, the refresh and the forced reload account for one request each.
    EXPECT_EQ(server.requests("/v1/initialize").size(), 3u);
    // The client now holds true while the gate is frozen at false. The two differ on purpose: the
    // last check of this test depends on it.
    server.setGate(std::nullopt, "g", true);
    refresh();

    // A switch the server refuses reaches the caller with the client's message.
    server.setInitializeStatus(500);
    // From here on the server refuses, so the same error wrapping as for a client that was not
    // started now carries the HTTP status as its cause.
    try {
        run([service]() -> platform::Awaitable<void> { co_await service->updateUser(); });
        ADD_FAILURE() << "a refused user switch was taken for a success";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.description(),
                  "Failed to update user data. Please try again.\nError: The flag server "
                  "answered with HTTP status 500");
    }
    // A reload of every gate that fails forgets none of them: the gate keeps its frozen value.
    try {
        run([]() -> platform::Awaitable<void> {
            co_await Container::statsigFeatureFlagManager()()->forceReloadAllFlags();
        });
        ADD_FAILURE() << "a failed reload was taken for a success";
    } catch (const platform::Error&) {
    }
    // Had the failed reload dropped the frozen value, this read would take the client's newer
    // value, true.
    EXPECT_FALSE(gate());
}

TEST_F(StatsigServiceTest, StalledServerLeavesReadsOnTheCacheAndReportsTheFailedStart) {
    server.setAnswer(std::nullopt, testsupport::FlagAnswer().gate("cached_gate", true));
    resolveWithPinnedSession();
    Container::statsigFeatureFlagService()();
    // This first run must succeed, since the second has nothing but its cached answer to read
    // from.
    ASSERT_EQ(awaitStart(), std::nullopt); // an earlier run that cached the answer

    resetContainer();
    // The first promise is used up, so the second start needs its own. It must be in place before
    // the service is resolved again, as environment() copies the pointer then.
    started = std::make_shared<std::promise<std::optional<statsig::StatsigClientError>>>();
    Container::statsigService().registerOverride(
        [this] { return std::make_shared<StatsigService>(environment()); });
    // The stall has to begin before the service is resolved, or the start could be answered in
    // time.
    server.stallInitialize(true);
    testhooks::programRecorder()->clear();

    resolveWithPinnedSession();
    const StatsigFeatureFlag gate("cached_gate", false);
    EXPECT_TRUE(gate()); // answered from the cache while the request hangs
    // The start waits ten seconds: its time-out, the refresh and the flush timers all sleep, and
    // a millisecond short of ten seconds none of them wakes.
    ASSERT_TRUE(clock.waitForSleepers(3));
    clock.advance(std::chrono::milliseconds(9'999));
    EXPECT_EQ(clock.sleeperCount(), 3u);
    // 9,999 ms and this one make exactly 10,000 ms, the figure given in the message below.
    clock.advance(std::chrono::milliseconds(1));
    const auto failure = awaitStart();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->errorCode(), statsig::StatsigClientError::Code::initializationTimedOut);
    EXPECT_EQ(failure->message(), "Initialization timed out after 10000 ms");
    const auto errors = testhooks::programRecorder()->entriesOn("statsig", "Failed to start Statsig SDK: ");
    // The recorder was cleared before the second start, so this counts the failure of that start
    // alone.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, "Failed to start Statsig SDK: " + failure->message());
    EXPECT_EQ(errors[0].level, LogLevel::error);
    // The time-out ends the start but takes nothing from the cache.
    EXPECT_TRUE(gate());
}

TEST_F(StatsigServiceTest, EventsAndManualExposuresArriveInTheOrderTheyWereLoggedInOneBatch) {
    auto service = resolveWithPinnedSession();
    // Nothing here resolves the flag service, so the start has to be asked for directly.
    service->startIfNeeded();
    EXPECT_EQ(awaitStart(), std::nullopt);
    const StatsigExperimentLayer layerKey("events_layer", true, false);
    const auto layer = layerKey.wrappedValue();

    // The exposure is logged between plain events on purpose: it takes another path into the
    // client, through the layer, and must still keep its place.
    service->logEvent("first", std::map<std::string, std::string>{{"from", "test"}});
    service->logEvent("second", std::string("text value"), std::nullopt);
    layer.manuallyLogExposure("parameter");
    service->logEvent("third", 2.5, std::nullopt);
    std::promise<void> flushed;
    // The flush goes through the service's queue so that it runs behind any work the log calls
    // left there. The manual clock stands still in this test, so no flush timer can split the
    // batch.
    StatsigService::queue().dispatch([&] { service->client()->flush([&] { flushed.set_value(); }); });
    ASSERT_EQ(flushed.get_future().wait_for(testsupport::kPatience), std::future_status::ready);

    // The single request shows that the four events travelled together and that none was sent
    // ahead.
    EXPECT_EQ(server.requests("/v1/rgstr").size(), 1u);
    EXPECT_EQ(server.eventNames(),
              (std::vector<std::string>{"first", "second", "flag::layer_exposure", "third"}));
    const auto events = server.events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(text(at(events[0], {"metadata", "from"})), "test");
    EXPECT_EQ(text(at(events[1], {"value"})), "text value");
    // Index 2 is the exposure, which names the parameter and carries its manual flag as text, not
    // as a boolean.
    EXPECT_EQ(text(at(events[2], {"metadata", "parameterName"})), "parameter");
    EXPECT_EQ(text(at(events[2], {"metadata", "isManualExposure"})), "true");
}
