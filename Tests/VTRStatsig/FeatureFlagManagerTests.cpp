/*
 * Tests how the flag manager sits between a flag service and the log: gate reads go down to a fake
 * service and come back as evaluation reports, while reloads go down and come back as signals on a
 * subject. The tests steer it by changing the fake's gate map, failure switch and log context
 * between calls. Reports land in a recorder shared across the program, so the fixture empties it
 * before each test.
 */
#include "VTRLogging/Testing/RecordingLogger.h"
#include "VTRStatsig/FeatureFlagManager.h"

#include "Platform/Combine/Sink.h"
#include "Platform/Concurrency/Task.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vtr;

namespace {

class FakeFlagService final : public FeatureFlagService<StatsigFeatureFlag> {
public:
    std::map<std::string, bool> gates;
    bool reloadFails = false;
    std::vector<std::string> calls;

    const std::string& id() const override { return name_; }
    const std::string& serviceName() const override { return name_; }
    const std::string& serviceID() const override { return name_; }
    platform::Awaitable<void> loadFlags() override {
        calls.push_back("load");
        co_return;
    }
    platform::Awaitable<void> forceReloadAllFlags() override {
        // Recorded ahead of the throw, so a failed attempt still shows in the call list.
        calls.push_back("reload all");
        if (reloadFails)
            throw std::runtime_error("offline");
        co_return;
    }
    platform::Awaitable<void> forceReload(std::vector<StatsigFeatureFlag> flags) override {
        calls.push_back("reload " + std::to_string(flags.size()));
        co_return;
    }
    // A name the test never set reads as false, because the map's operator[] inserts a default
    // entry.
    bool bool_(const StatsigFeatureFlag& flag) override { return gates[flag.key()]; }
    void reset() override {}
    void setUser(const std::optional<FeatureFlagUser>&) override {}

private:
    std::string name_ = "fake-service";
};

struct SwitchableContext final : LogContextProviding {
    std::optional<LogContext> context;
    std::optional<LogContext> logContext() const override { return context; }
};

class FeatureFlagManagerTest : public ::testing::Test {
protected:
    void SetUp() override { testhooks::programRecorder()->clear(); }

    template <typename F>
    static void run(F operation) {
        // Blocking until the task ends keeps the captured fixture alive for the whole coroutine
        // and brings its exception back to the caller, which EXPECT_THROW relies on.
        platform::Task<void>::spawn(std::move(operation)).blockingValue();
    }

    std::shared_ptr<FakeFlagService> service = std::make_shared<FakeFlagService>();
    std::shared_ptr<SwitchableContext> context = std::make_shared<SwitchableContext>();
    // Must stay below the service and context, which are initialized first and shared with it; the
    // tests change both through their own pointers afterwards.
    FeatureFlagManager<StatsigFeatureFlag> manager{service, context};
    const StatsigFeatureFlag gate{"manager_gate", true};
};

} // namespace

TEST_F(FeatureFlagManagerTest, ReportsAGateOnlyWhenItsValueChangesForTheIdentityInForce) {
    service->gates["manager_gate"] = true;
    for (int read = 0; read < 10; ++read)
        EXPECT_TRUE(manager.bool_(gate));
    service->gates["manager_gate"] = false;
    EXPECT_FALSE(manager.bool_(gate));
    service->gates["manager_gate"] = true;
    EXPECT_TRUE(manager.bool_(gate));

    context->context = LogContext{.userIdentityOverride = LogUserIdentity{.id = "u1"}};
    EXPECT_TRUE(manager.bool_(gate));
    context->context = LogContext{.userIdentityOverride = LogUserIdentity{.id = "u2"}};
    EXPECT_TRUE(manager.bool_(gate));
    EXPECT_TRUE(manager.bool_(gate));
    // A context without an identity reports under the identity-less key, which has true already.
    context->context = LogContext{};
    EXPECT_TRUE(manager.bool_(gate));

    // Sixteen reads give five reports: the first true, the change to false, the change back, then
    // one each for u1 and u2. The second u2 read and the final identity-less one repeat a value
    // already reported for their key.
    EXPECT_EQ(
        testhooks::programRecorder()->typeCallDetails("setFeatureFlagEvaluated"),
        (std::vector<std::string>{"manager_gate: true (fake-service)", "manager_gate: false (fake-service)",
                                  "manager_gate: true (fake-service)", "manager_gate: true (fake-service)",
                                  "manager_gate: true (fake-service)"}));
    EXPECT_EQ(testhooks::programRecorder()->typeCalls()[4].userIdentity, (LogUserIdentity{.id = "u2"}));
}

TEST_F(FeatureFlagManagerTest, ReloadsSignalTheSubjectUnlessForceReloadAllFails) {
    int signals = 0;
    // Subscribed before the first load so that all three successful operations are counted.
    auto subscription = manager.featureFlagsUpdatedSubject().sink([&](std::monostate) { ++signals; });

    run([this]() -> platform::Awaitable<void> { co_await manager.loadFlags(); });
    run([this]() -> platform::Awaitable<void> {
        std::vector<StatsigFeatureFlag> flags{gate};
        co_await manager.forceReload(std::move(flags));
    });
    run([this]() -> platform::Awaitable<void> { co_await manager.forceReloadAllFlags(); });
    EXPECT_EQ(signals, 3);

    service->reloadFails = true;
    EXPECT_THROW(run([this]() -> platform::Awaitable<void> { co_await manager.forceReloadAllFlags(); }),
                 std::runtime_error);
    EXPECT_EQ(signals, 3);
    // The second "reload all" is the failed one: it reached the service, yet the signal count
    // stayed at 3.
    EXPECT_EQ(service->calls, (std::vector<std::string>{"load", "reload 1", "reload all", "reload all"}));
}
