/*
 * Exercises the wrappers that read typed parameters out of Statsig configs, experiments and
 * layers. The default passed to a read chooses the type to convert to and is returned when the
 * parameter cannot be delivered as that type. Some of those fallbacks are silent and others record
 * an assertion failure, and the tests pin which is which. Layer reads also pass through an access
 * logger that suppresses repeats. Results are read from the program-wide recorder, which the
 * fixture clears before each test.
 */
#include "VTRLogging/Testing/RecordingLogger.h"
#include "VTRStatsig/StatsigWrappers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace vtr;
namespace statsig = platform::statsig;
namespace coding = platform::coding;

namespace {

// Stands for a type the wrappers cannot convert to. The value and the comparison let a test see
// that the very default it passed came back.
struct Custom {
    int value = 0;
    friend bool operator==(const Custom&, const Custom&) = default;
};

// Shared by the config and the layer, so the wrappers are compared on equal data. "mixed" holds a
// text and a number and so cannot become a list of strings, and "nothing" is present but null,
// which is not the same as missing.
const coding::Object parameters{
    {"flag", true},
    {"count", 3},
    {"ratio", 0.5},
    {"name", "text"},
    {"names", coding::Array{coding::Value("a"), coding::Value("b")}},
    {"mixed", coding::Array{coding::Value("a"), coding::Value(1)}},
    {"limits", coding::Object{{"low", 1}, {"high", 9}}},
    {"nothing", nullptr},
};

statsig::DynamicConfig config() {
    return statsig::DynamicConfig("cfg", parameters, "rule", std::nullopt,
                                  statsig::EvaluationReason::network);
}

statsig::Layer layer() {
    return statsig::Layer("lay", parameters, "rule", std::nullopt, {}, statsig::EvaluationReason::network, {},
                          false);
}

class StatsigWrappersTest : public ::testing::Test {
protected:
    void SetUp() override { testhooks::programRecorder()->clear(); }

    // Keeps only assertion failures from the "flagpole" channel, so other records there do not
    // disturb the counts.
    static std::vector<testhooks::RecordedEntry> assertions() {
        std::vector<testhooks::RecordedEntry> found;
        for (const auto& entry : testhooks::programRecorder()->entriesOn("flagpole"))
            if (entry.kind == testhooks::RecordedEntry::Kind::assertionFailure)
                found.push_back(entry);
        return found;
    }
};

} // namespace

TEST_F(StatsigWrappersTest, ConfigReadsEachParameterAsTheDefaultsTypeAndFallsBackWithoutReport) {
    const StatsigRemoteConfigWrapper wrapper(config());
    EXPECT_TRUE(wrapper.value("flag", false));
    EXPECT_EQ(wrapper.value("count", 0), 3);
    // The same stored 3 can be read as int, as 64-bit integer and as 3.0, depending on the
    // default.
    EXPECT_EQ(wrapper.value("count", std::int64_t{0}), 3);
    EXPECT_EQ(wrapper.value("ratio", 0.0), 0.5);
    EXPECT_EQ(wrapper.value("count", 0.0), 3.0);
    EXPECT_EQ(wrapper.value("name", std::string()), "text");
    EXPECT_EQ(wrapper.value("names", std::vector<std::string>{}), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(wrapper.value("limits", std::map<std::string, int>{}),
              (std::map<std::string, int>{{"low", 1}, {"high", 9}}));
    // A null parameter is a real answer for an optional default: the result is empty and not the
    // default 4.
    EXPECT_EQ(wrapper.value("nothing", std::optional<int>(4)), std::nullopt);
    EXPECT_EQ(wrapper.value("count", std::optional<int>()), 3);

    // Missing, or present with another type: the default, and nothing reported.
    EXPECT_EQ(wrapper.value("missing", 7), 7);
    EXPECT_EQ(wrapper.value("name", false), false);
    // 0.5 does not fit an integer, so the default 1 comes back; it is not cut to 0.
    EXPECT_EQ(wrapper.value("ratio", 1), 1);
    EXPECT_EQ(wrapper.values(), parameters);
    EXPECT_TRUE(assertions().empty());
}

TEST_F(StatsigWrappersTest, ReadsThatCannotDeliverTheTypeReportTheirOwnTexts) {
    const StatsigRemoteConfigWrapper configWrapper(config());
    const StatsigExperimentWrapper experimentWrapper(config());
    // A null logger is accepted: reads work as usual, without access reports.
    const StatsigExperimentLayerWrapper layerWrapper(layer(), nullptr);
    // A made-up location, so that a report carrying it can only have got it from the argument.
    const LogCallSite callerSite(SourceLocation{"Caller.cpp", 12, "read()"});

    // These six reads each return their default and record one failure, in this order, which the
    // indexes below depend on.
    EXPECT_EQ(configWrapper.value("count", Custom{4}, callerSite), Custom{4});
    EXPECT_EQ(configWrapper.value("mixed", std::vector<std::string>{"d"}), std::vector<std::string>{"d"});
    EXPECT_EQ(experimentWrapper.value("count", Custom{5}), Custom{5});
    EXPECT_EQ(experimentWrapper.value("mixed", std::vector<std::string>{}), std::vector<std::string>{});
    EXPECT_EQ(layerWrapper.value("count", Custom{6}), Custom{6});
    EXPECT_EQ(layerWrapper.value("mixed", std::vector<std::string>{}), std::vector<std::string>{});

    const auto reported = assertions();
    // Has to stop the test on a mismatch, as the entries are then indexed without further checks.
    ASSERT_EQ(reported.size(), 6u);
    EXPECT_EQ(reported[0].text, "Remote config value type Custom is not supported by Statsig");
    EXPECT_EQ(reported[0].sourceLocation, callerSite.location);
    EXPECT_EQ(reported[1].text, "Remote config value type Array<Value> is not supported by Statsig");
    EXPECT_EQ(reported[2].text, "Experiment value type 'Custom' is not supported by Statsig");
    EXPECT_EQ(reported[3].text, "Experiment value type 'Array<Value>' is not supported by Statsig");
    EXPECT_EQ(reported[4].text, "Experiment value type 'Custom' for 'count' is not supported by Statsig");
    // For the same list the layer wrapper names the requested type, Array<String>, where the other
    // two name the stored one, Array<Value>.
    EXPECT_EQ(reported[5].text, "Experiment value type Array<String> is not supported by Statsig");
    // The experiment and layer wrappers report at their own location, not the caller's.
    EXPECT_NE(reported[2].sourceLocation.file, vtr::fileID(__FILE__));
    EXPECT_NE(reported[4].sourceLocation.file, vtr::fileID(__FILE__));

    // An experiment without the parameter gives the default and reports nothing.
    testhooks::programRecorder()->clear();
    EXPECT_EQ(experimentWrapper.value("missing", 8), 8);
    EXPECT_TRUE(assertions().empty());
}

TEST_F(StatsigWrappersTest, LayerReadsAreReportedOncePerValueCallSiteAndIdentity) {
    // Lets the test change the current user between reads. The logger is given this same object,
    // so setting `context` later takes effect without building a new logger.
    struct SwitchableContext final : LogContextProviding {
        std::optional<LogContext> context;
        std::optional<LogContext> logContext() const override { return context; }
    };
    auto provider = std::make_shared<SwitchableContext>();
    // One logger serves both layer wrappers, so what it remembers carries over from one to the
    // other.
    auto logger = std::make_shared<const StatsigExperimentLayerValueAccessLogger>(provider);
    const auto siteA = SourceLocation{"A.cpp", 1, "a()"};
    const auto siteB = SourceLocation{"B.cpp", 2, "b()"};

    const StatsigExperimentLayerWrapper first(layer(), logger);
    // Three equal reads from one place give a single report; the read from siteB then gives a
    // second, because the place differs.
    for (int read = 0; read < 3; ++read)
        EXPECT_TRUE(first.value("flag", false, siteA));
    EXPECT_TRUE(first.value("flag", false, siteB));

    auto changed = parameters;
    changed.set("flag", false);
    const StatsigExperimentLayerWrapper second(statsig::Layer("lay", changed, "rule", std::nullopt, {},
                                                              statsig::EvaluationReason::network, {}, false),
                                               logger);
    // The value at siteA turns to false and is reported. Going back to true is reported again, so
    // a value seen earlier at that place does not stay suppressed once another has come between.
    EXPECT_FALSE(second.value("flag", true, siteA));
    EXPECT_TRUE(first.value("flag", false, siteA));

    // A new identity makes the unchanged value count as new, once: the second of the two reads
    // adds nothing.
    provider->context = LogContext{.userIdentityOverride = LogUserIdentity{.id = "u1"}};
    EXPECT_TRUE(first.value("flag", false, siteA));
    EXPECT_TRUE(first.value("flag", false, siteA));
    // A read whose default is unsupported is still reported, with the default.
    EXPECT_EQ(first.value("flag", Custom{1}, siteA), Custom{1});

    // Nine reads give six reports: siteA, siteB, the change to false, the change back, the new
    // user, and the Custom default, which is shown by its type name.
    EXPECT_EQ(testhooks::programRecorder()->typeCallDetails("setExperimentLayerValueEvaluated"),
              (std::vector<std::string>{"lay.flag: true", "lay.flag: true", "lay.flag: false",
                                        "lay.flag: true", "lay.flag: true", "lay.flag: Custom"}));
    const auto calls = testhooks::programRecorder()->typeCalls();
    ASSERT_FALSE(calls.empty());
    // Index 4 is the first report after the identity was set, so it has to carry "u1".
    EXPECT_EQ(calls[4].userIdentity, (LogUserIdentity{.id = "u1"}));
}
