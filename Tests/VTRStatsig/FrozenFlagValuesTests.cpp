/*
 * Tests the store that pins non-dynamic flag values at their first read while dynamic ones go to
 * the client each time. A fake access object stands in for the client and logs each read with its
 * kind, so the tests can tell from the log whether a value was asked for, with or without
 * exposure, or served from the store. Gates, configs, experiments and layers share the pinning
 * rule but differ afterwards: a pinned gate is still compared with the client and can be
 * forgotten, the others are not. Stale-value warnings are read back from the program-wide
 * recorder.
 */
#include "VTRLogging/Testing/RecordingLogger.h"
#include "VTRStatsig/FrozenFlagValues.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace vtr;
namespace statsig = platform::statsig;
namespace coding = platform::coding;

namespace {

/// A client whose values the test sets; it counts every read by kind.
struct FakeClient {
    std::map<std::string, bool> gates;
    std::map<std::string, coding::Object> configs;
    std::vector<std::string> calls;
};

// Offers the read functions the store calls on its template argument. Each one logs a distinct
// label before answering, which is how a test sees the exposure choice.
struct FakeAccess {
    // Held by pointer so that copies of this object share one client: values and logged calls stay
    // common to the test and the store, and const reads can still append to the log.
    std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();

    bool checkGate(const std::string& name) const {
        client->calls.push_back("gate " + name);
        // An unset gate answers false, as operator[] creates the entry; the account test depends
        // on this for its first value.
        return client->gates[name];
    }
    bool checkGateWithoutLoggingExposure(const std::string& name) const {
        client->calls.push_back("gate without exposure " + name);
        return client->gates[name];
    }
    statsig::DynamicConfig config(const std::string& call, const std::string& name) const {
        client->calls.push_back(call + " " + name);
        // A name with no configured object gives an empty one, so a lookup in it falls back to the
        // caller's default.
        return statsig::DynamicConfig(name, client->configs[name], "rule", std::nullopt,
                                      statsig::EvaluationReason::network);
    }
    statsig::DynamicConfig getDynamicConfig(const std::string& name) const { return config("config", name); }
    statsig::DynamicConfig getExperiment(const std::string& name) const { return config("experiment", name); }
    statsig::DynamicConfig getExperimentWithExposureLoggingDisabled(const std::string& name) const {
        return config("experiment without exposure", name);
    }
    statsig::Layer layer(const std::string& call, const std::string& name) const {
        client->calls.push_back(call + " " + name);
        return statsig::Layer(name, client->configs[name], "rule", std::nullopt, {},
                              statsig::EvaluationReason::network, {}, false);
    }
    statsig::Layer getLayer(const std::string& name) const { return layer("layer", name); }
    statsig::Layer getLayerWithExposureLoggingDisabled(const std::string& name) const {
        return layer("layer without exposure", name);
    }
};

class FrozenFlagValuesTest : public ::testing::Test {
protected:
    void SetUp() override { testhooks::programRecorder()->clear(); }

    // Empties the log as it returns it, so each check covers only the reads since the previous
    // one.
    std::vector<std::string> takeCalls() { return std::exchange(access.client->calls, {}); }
    static std::vector<testhooks::RecordedEntry> staleWarnings() {
        return testhooks::programRecorder()->entriesOn("flagpole", "Non-dynamic ");
    }

    FakeAccess access;
    std::shared_ptr<const StatsigExperimentLayerValueAccessLogger> layerLogger =
        std::make_shared<const StatsigExperimentLayerValueAccessLogger>();
    // Declared after the access object and the layer logger because its initializer uses both.
    FrozenFlagValues<FakeAccess> values{access, StaleValueWarning{}, layerLogger};
};

} // namespace

TEST_F(FrozenFlagValuesTest, NonDynamicGateKeepsItsFirstValueAndWarnsOnceWhileTheClientDiffers) {
    const StatsigFeatureFlag gate("frozen_gate", false);
    access.client->gates["frozen_gate"] = true;
    // The first read is the one that logs an exposure, and its answer is pinned.
    EXPECT_TRUE(values.gate(gate));
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"gate frozen_gate"});
    // While the client agrees, a read compares without an exposure and warns of nothing.
    EXPECT_TRUE(values.gate(gate));
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"gate without exposure frozen_gate"});
    EXPECT_TRUE(staleWarnings().empty());

    access.client->gates["frozen_gate"] = false;
    for (int read = 0; read < 3; ++read)
        EXPECT_TRUE(values.gate(gate));
    // All three reads compare with the client, but the warning below appears once: repeats of the
    // same difference stay silent.
    EXPECT_EQ(takeCalls(), std::vector<std::string>(3, "gate without exposure frozen_gate"));

    const auto warnings = staleWarnings();
    // ASSERT rather than EXPECT, since indexing an empty list below would be undefined behaviour.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text, "Non-dynamic flag 'frozen_gate' returning stale value 'true'");
    EXPECT_EQ(warnings[0].level, LogLevel::warn);
    ASSERT_TRUE(warnings[0].attributes);
    const Attributes expected{{"ios.statsig.flag_key", std::string("frozen_gate")},
                              {"ios.statsig.old_value", true},
                              {"ios.statsig.new_value", false}};
    EXPECT_EQ(*warnings[0].attributes, expected);

    // Forgetting the gate makes the next read a first read again, which pins the new value.
    values.forgetAllFlags();
    EXPECT_FALSE(values.gate(gate));
    access.client->gates["frozen_gate"] = true;
    EXPECT_FALSE(values.gate(gate));
    // After forgetting, false is pinned by an exposing read; the later switch to true costs only a
    // comparison and leaves the answer false.
    EXPECT_EQ(takeCalls(),
              (std::vector<std::string>{"gate frozen_gate", "gate without exposure frozen_gate"}));
}

TEST_F(FrozenFlagValuesTest, DynamicGateAsksWithExposureOnEveryReadAndNeverWarns) {
    const StatsigFeatureFlag gate("dynamic_gate", true);
    access.client->gates["dynamic_gate"] = true;
    EXPECT_TRUE(values.gate(gate));
    access.client->gates["dynamic_gate"] = false;
    EXPECT_FALSE(values.gate(gate));
    EXPECT_EQ(takeCalls(), std::vector<std::string>(2, "gate dynamic_gate"));
    EXPECT_TRUE(staleWarnings().empty());
    // Nothing a dynamic read saw is frozen: a non-dynamic key of the same name reads afresh.
    access.client->gates["dynamic_gate"] = true;
    EXPECT_TRUE(values.gate(StatsigFeatureFlag("dynamic_gate", false)));
    // The exposing call proves this was a first read; a pinned gate would have been checked
    // without exposure.
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"gate dynamic_gate"});
}

TEST_F(FrozenFlagValuesTest, ForgettingListedGatesLeavesTheOthersFrozen) {
    const StatsigFeatureFlag listed("listed_gate", false), kept("kept_gate", false),
        unread("unread_gate", false);
    access.client->gates = {{"listed_gate", true}, {"kept_gate", true}};
    values.gate(listed);
    values.gate(kept);
    access.client->gates = {{"listed_gate", false}, {"kept_gate", false}};

    // The list includes a gate that was never read, so forgetting must cope with a name that has
    // nothing pinned.
    values.forgetFlags({listed, unread});
    EXPECT_FALSE(values.gate(listed));
    // Still true although the client now says false, which shows that only the listed gate lost
    // its pin.
    EXPECT_TRUE(values.gate(kept));
}

TEST_F(FrozenFlagValuesTest, ConfigsExperimentsAndLayersAreFrozenByNameAndNeverForgotten) {
    access.client->configs["limits"] = coding::Object{{"max", 5}};
    access.client->configs["exp"] = coding::Object{{"on", true}};
    access.client->configs["lay"] = coding::Object{{"size", 2}};
    const StatsigRemoteConfig frozenConfig("limits", false), dynamicConfig("limits", true);
    // The two keys differ only in the last argument, the exposure setting; the middle one marks
    // both as non-dynamic.
    const StatsigExperiment exposed({"exp"}, false, true), unexposed({"exp"}, false, false);
    const StatsigExperimentLayer layer("lay", false, false);

    // The defaults passed to value() differ from the configured values here and below, so a
    // missing entry cannot pass for a correct read.
    EXPECT_EQ(values.remoteConfig(frozenConfig).value("max", 0), 5);
    EXPECT_TRUE(values.experiment(unexposed).value("on", false));
    EXPECT_EQ(values.experimentLayer(layer).value("size", 0), 2);
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"config limits", "experiment without exposure exp",
                                                     "layer without exposure lay"}));

    access.client->configs["limits"] = coding::Object{{"max", 9}};
    access.client->configs["exp"] = coding::Object{{"on", false}};
    access.client->configs["lay"] = coding::Object{{"size", 7}};
    // Clears pinned gates only: the config below still gives 5, not the client's new 9.
    values.forgetAllFlags();
    EXPECT_EQ(values.remoteConfig(frozenConfig).value("max", 0), 5);
    // The frozen experiment is keyed by name: a key with the other exposure setting gets it too.
    EXPECT_TRUE(values.experiment(exposed).value("on", false));
    const auto frozenLayer = values.experimentLayer(layer);
    EXPECT_EQ(frozenLayer.value("size", 0), 2);
    // A layer served from the store carries the very logger handed to the constructor, compared
    // here by pointer.
    EXPECT_EQ(frozenLayer.accessLogger(), layerLogger);
    // No call at all, not even a comparison: unlike a gate, a pinned config, experiment or layer
    // is returned without consulting the client.
    EXPECT_TRUE(takeCalls().empty());

    // A dynamic key asks every time and freezes nothing.
    EXPECT_EQ(values.remoteConfig(dynamicConfig).value("max", 0), 9);
    // The default is true here, so false can only come from the client's new object and not from
    // the pinned true or a missing key.
    EXPECT_EQ(values.experiment(StatsigExperiment({"exp"}, true, true)).value("on", true), false);
    EXPECT_EQ(values.experimentLayer(StatsigExperimentLayer("lay", true, true)).value("size", 0), 7);
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"config limits", "experiment exp", "layer lay"}));
}

TEST_F(FrozenFlagValuesTest, StaleWarningNamesTheFlagKindAndCarriesExtraAttributes) {
    // A second store over the same client, with its own wording and extra attribute for warnings.
    FrozenFlagValues<FakeAccess> account(access,
                                         StaleValueWarning{.flagKind = "account Statsig flag",
                                                           .attributes = {{"account_id", std::string("a1")}}},
                                         layerLogger);
    const StatsigFeatureFlag gate("account_gate", false);
    // Pins false, the answer for a gate not yet set; the read after the change to true then
    // differs and triggers the warning.
    account.gate(gate);
    access.client->gates["account_gate"] = true;
    account.gate(gate);

    const auto warnings = staleWarnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text,
              "Non-dynamic account Statsig flag 'account_gate' returning stale value 'false'");
    ASSERT_TRUE(warnings[0].attributes);
    // The extra attribute was given as "account_id" and comes out with the same "ios.statsig."
    // prefix as the built-in ones.
    EXPECT_EQ(warnings[0].attributes->at("ios.statsig.account_id"), AttributeValue(std::string("a1")));
    EXPECT_EQ(warnings[0].attributes->at("ios.statsig.new_value"), AttributeValue(true));
}
