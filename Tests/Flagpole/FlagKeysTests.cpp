/*
 * Checks the flag key types: the limit of 100 characters, the report made when a key exceeds it,
 * and comparison of names and raw values by text. Reports are read back from a recorder shared by
 * the whole program, so the fixture clears it before each test and filters what it reads. A key
 * over the limit is still built with its full text; the report is the only sign. The value test at
 * the end reads no reports and needs no fixture.
 */
#include "Flagpole/FlagKeys.h"
#include "SharedFlags/SharedFlags.h"
#include "VTRLogging/Testing/RecordingLogger.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vtr;
using testhooks::RecordedEntry;

namespace {

class FlagKeyTest : public ::testing::Test {
protected:
    void SetUp() override { testhooks::programRecorder()->clear(); }

    // Filters by kind as well as by log, so other entries on "flagpole" do not disturb the counts.
    // The entries are copied out and stay valid after the recorder is cleared.
    static std::vector<RecordedEntry> assertions() {
        std::vector<RecordedEntry> found;
        for (const auto& entry : testhooks::programRecorder()->entriesOn("flagpole")) {
            if (entry.kind == RecordedEntry::Kind::assertionFailure)
                found.push_back(entry);
        }
        return found;
    }
};

// Takes a string because one visible character can span several bytes: two bytes repeated 100
// times make 200 bytes but 100 characters.
std::string repeated(const std::string& character, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += character;
    return text;
}

} // namespace

TEST_F(FlagKeyTest, KeysLongerThan100CharactersAreReportedOnceAndKeptWhole) {
    struct Case {
        const char* name;
        std::string key;
        bool reported;
    };
    // The limit counts visible characters, not bytes or code points: "e" with a combining accent
    // is two code points and three bytes, yet 100 of them pass. Each family emoji takes 11 bytes
    // and still counts once.
    const Case cases[] = {
        {"100 letters", repeated("a", 100), false},
        {"101 letters", repeated("a", 101), true},
        {"100 accented letters, 200 bytes", repeated("\xc3\xa9", 100), false},
        {"100 letters with combining accents, 300 bytes", repeated("e\xcc\x81", 100), false},
        {"100 family emoji, one character each",
         repeated("\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9", 100), false},
        {"101 accented letters", repeated("\xc3\xa9", 101), true},
    };
    // Each checking constructor, by the text it checks.
    const std::pair<const char*, std::function<std::string(const std::string&, int&)>> constructors[] = {
        {"gate",
         [](const std::string& key, int& line) {
             // The constructor must stay on the line directly below, because the report is
             // expected to carry the line of the caller.
             line = __LINE__ + 1;
             return StatsigFeatureFlag(key, false).key();
         }},
        {"layer",
         [](const std::string& key, int& line) {
             // Name and layer are built on one line, so the expected number holds whichever of the
             // two takes the location.
             line = __LINE__ + 1;
             return StatsigExperimentLayer(StatsigExperimentLayer::Name(key), true, false).name().stringValue;
         }},
    };
    for (const auto& [kind, construct] : constructors) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind) + ": " + c.name);
            // Cleared for each case, not just each test, so the count below covers a single
            // construction.
            testhooks::programRecorder()->clear();
            int line = 0;
            // Has to run before the reports are examined: the call both builds the key and fills
            // in `line`.
            EXPECT_EQ(construct(c.key, line), c.key);
            const auto reports = assertions();
            if (!c.reported) {
                EXPECT_TRUE(reports.empty());
                continue;
            }
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].text, "Statsig keys are limited to 100 characters");
            EXPECT_EQ(reports[0].sourceLocation.file, vtr::fileID(__FILE__));
            EXPECT_EQ(reports[0].sourceLocation.line, static_cast<std::uint64_t>(line));
        }
    }
}

TEST_F(FlagKeyTest, ConfigNameIsCheckedAndAStaticKeyIsReportedOncePerProcess) {
    static constexpr char longName[] = "a_config_name_that_goes_on_and_on_past_the_limit_of_the_flag_service_"
                                       "for_keys_of_any_kind_at_all_xyzw";
    // The length without the terminating NUL is one over the limit. An edit that shortens the text
    // stops the build here rather than upsetting the count below.
    static_assert(sizeof(longName) - 1 == 101);
    // The local static is constructed on the first call only, so the two calls below share one
    // object and produce one report.
    const auto key = []() -> const StatsigRemoteConfig& {
        static const StatsigRemoteConfig config(longName, true);
        return config;
    };
    EXPECT_EQ(key().name(), longName);
    EXPECT_TRUE(key().isDynamic());
    EXPECT_EQ(assertions().size(), 1u);
}

TEST(FlagKeyValueTest, GateDefaultsAndNamesCompareByText) {
    // The `true` is not the default value: defaultValue() is still false.
    const StatsigFeatureFlag gate("gate", true, "FERNE_GATE");
    EXPECT_FALSE(gate.defaultValue());
    EXPECT_EQ(gate.automationOverrideEnvironmentKey(), "FERNE_GATE");

    // Equality and hash must follow the characters, whether the name came from a literal or from a
    // std::string, and case matters.
    const StatsigExperimentLayer::Name literal = "restorable_session";
    EXPECT_EQ(literal.stringValue, "restorable_session");
    EXPECT_EQ(literal, StatsigExperimentLayer::Name(std::string("restorable_session")));
    EXPECT_NE(literal, StatsigExperimentLayer::Name(std::string("restorable_Session")));
    EXPECT_EQ(std::hash<StatsigExperimentLayer::Name>{}(literal),
              std::hash<StatsigExperimentLayer::Name>{}(
                  StatsigExperimentLayer::Name(std::string("restorable_session"))));

    using platform::coding::fromRawValue;
    EXPECT_EQ(fromRawValue<HintForFreeSignupExperimentParameters>("is_enabled"),
              HintForFreeSignupExperimentParameters::isEnabled);
    EXPECT_EQ(fromRawValue<HintForFreeSignupExperimentParameters>("isEnabled"), std::nullopt);
    EXPECT_EQ(fromRawValue<HintForFreeSignupExperimentParameters>(""), std::nullopt);
}
