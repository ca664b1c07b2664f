/*
 * Pushes records, assertion reports and evaluation reports through OSLogger and checks the exact
 * text, type, subsystem and category that arrive at a capturing sink. The sink and the minimum
 * type are process-wide, so the fixture sets both before a test and puts them back to fixed values
 * after it. Some tests skip the sink and call the static functions that build the line, its JSON
 * part or the subsystem. The last test goes through Log::setUp instead, with a recorder beside
 * OSLogger to show which of the two receives the record.
 */
#include "Tests/Support/CapturingLogSink.h"

#include "LogTestSupport.h"
#include "VTRLogging/OSLogger.h"

#include "Platform/Coding/JSON.h"
#include "Platform/Foundation/Error.h"
#include "Platform/OSLog/LogSink.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

/// Codes its keys out of order, as a type with declared keys may.
struct OutOfOrder {
    friend bool operator==(const OutOfOrder&, const OutOfOrder&) = default;
};

// The specialization must be declared before the first use that would instantiate
// Coding<OutOfOrder>, so it stands ahead of the tests.
template <>
struct platform::coding::Coding<OutOfOrder> {
    static void encode(const OutOfOrder&, Encoder& encoder) {
        auto container = encoder.container();
        // "z" goes in before "a", so a result with "a" first proves that keys were sorted and not
        // left in encoding order.
        container.encode("z", 1);
        container.encode("a", 2);
    }
};

namespace vtr::testhooks {
namespace {

using platform::oslog::OSLogType;

class OSLoggerTest : public LoggingTest {
protected:
    // The base is set up first and torn down last, so the sink is installed only while the base's
    // logging state is in place.
    void SetUp() override {
        LoggingTest::SetUp();
        // Info lines are expected by several tests, so the threshold must lie at or below info; a
        // test that wants filtering raises it itself.
        platform::oslog::setMinimumType(OSLogType::debug);
        platform::oslog::setCurrentSink(sink);
    }
    void TearDown() override {
        // Without this, a later test in the same process could still write into this fixture's
        // sink. The minimum type goes to info, a fixed value, not to whatever was set before.
        platform::oslog::setCurrentSink(nullptr);
        platform::oslog::setMinimumType(OSLogType::info);
        LoggingTest::TearDown();
    }
    std::vector<testsupport::CapturingLogSink::Line> lines() const { return sink->lines(); }

    // GoogleTest builds a new fixture for each test, so the sink starts empty and the size checks
    // count the lines of one test.
    std::shared_ptr<testsupport::CapturingLogSink> sink = std::make_shared<testsupport::CapturingLogSink>();
    // A made-up location keeps the expected texts independent of where the calls stand in this
    // file.
    const SourceLocation location{"Sources/App/Worker.cpp", 42, "run()"};
};

TEST_F(OSLoggerTest, ARecordWithAnErrorAndAttributesIsWrittenAsOneExactLine) {
    OSLogger logger("worker");
    // The user identity and the additional user attributes are given to show that they stay out of
    // the line. "absent" holds an empty optional and is dropped, while the three other attributes
    // are kept.
    logger.log({.level = LogLevel::error,
                .message = "[Worker] upload failed",
                .error = LoggedError(platform::GenericError("Net", 7, "timed out")),
                .userIdentityOverride = Log::UserIdentity{.id = "ignored"},
                .additionalUserAttributes = Attributes{{"ignored", 1}},
                .attributes = Attributes{{"url", "https://example.test/a/b"},
                                         {"attempts", 3},
                                         {"absent", std::optional<int>()},
                                         {"zone", "eu"}},
                .sourceLocation = location});
    auto written = lines();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].subsystem, "com.veltra.chat");
    EXPECT_EQ(written[0].category, "worker");
    EXPECT_EQ(written[0].type, OSLogType::error);
    // Keys come out sorted, not in the order given, and the slashes of the URL are not escaped.
    // The error contributes its message, without domain or code.
    EXPECT_EQ(written[0].message,
              "[Sources/App/Worker.cpp:42 (run())] - [Worker] upload failed (Error: timed out) {\n"
              "  \"attempts\" : 3,\n"
              "  \"url\" : \"https://example.test/a/b\",\n"
              "  \"zone\" : \"eu\"\n"
              "}");
}

TEST_F(OSLoggerTest, TheLineEndsAfterTheMessageWithoutErrorOrKeptAttributes) {
    EXPECT_EQ(OSLogger::line(location, "plain", std::nullopt, std::nullopt),
              "[Sources/App/Worker.cpp:42 (run())] - plain");
    // The single attribute is empty, so nothing is left to encode and the line must end after the
    // message, without a pair of empty braces.
    EXPECT_EQ(
        OSLogger::line(location, "plain", std::nullopt, Attributes{{"a", std::optional<std::string>()}}),
        "[Sources/App/Worker.cpp:42 (run())] - plain");
}

/// A type without coding: encoded as its description.
struct Opaque {
    friend bool operator==(const Opaque&, const Opaque&) = default;
};

// Covers nesting, type erasure and sorting at once. The Any around an optional 5 is unwrapped down
// to 5, Opaque falls back to its description as a string, and sorting reaches into "nested" and
// "order" as well as the top level.
TEST_F(OSLoggerTest, AttributeValuesEncodeAsThemselves) {
    const auto json = OSLogger::jsonText(Attributes{
        {"nested", Attributes{{"b", 1}, {"a", std::vector<std::string>{"x/y"}}}},
        {"flag", true},
        {"ratio", 0.5},
        {"erased", platform::Any(std::optional<int>(5))},
        {"opaque", Opaque{}},
        {"order", OutOfOrder{}},
    });
    EXPECT_EQ(json, "{\n"
                    "  \"erased\" : 5,\n"
                    "  \"flag\" : true,\n"
                    "  \"nested\" : {\n"
                    "    \"a\" : [\n"
                    "      \"x/y\"\n"
                    "    ],\n"
                    "    \"b\" : 1\n"
                    "  },\n"
                    "  \"opaque\" : \"Opaque\",\n"
                    "  \"order\" : {\n"
                    "    \"a\" : 2,\n"
                    "    \"z\" : 1\n"
                    "  },\n"
                    "  \"ratio\" : 0.5\n"
                    "}");
}

TEST(AnyAttributeValue, ATypeErasedValueEncodesAsTheValueItHolds) {
    using platform::Any;
    struct Case {
        AnyAttributeValue value;
        const char* json;
    };
    // A plain JSONEncoder writes compact text, unlike the indented form of jsonText. An empty
    // optional inside a container becomes null here, since dropping it would shift the elements;
    // Opaque becomes a string at whatever depth it sits, with or without an Any around it.
    const std::vector<Case> cases = {
        {Any(std::vector<int>{1, 2}), "[1,2]"},
        {Any(std::int16_t(-3)), "-3"},
        {Any(std::uint8_t(7)), "7"},
        {Any(0.5f), "0.5"},
        {Any(std::vector<std::vector<int>>{{1}, {2, 3}}), "[[1],[2,3]]"},
        {Any(std::vector<Any>{Any(1), Any(std::vector<std::string>{"a"}), Any(Opaque{})}),
         R"([1,["a"],"Opaque"])"},
        {Any(std::map<std::string, std::vector<std::optional<int>>>{{"k", {1, std::nullopt}}}),
         R"({"k":[1,null]})"},
        {Any(std::vector<Opaque>{{}}), R"(["Opaque"])"},
        {std::vector<Opaque>{{}}, R"(["Opaque"])"},
        {Any(Opaque{}), R"("Opaque")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::coding::JSONEncoder().encode(c.value), c.json) << c.value;
}

TEST_F(OSLoggerTest, AnAttributeThatCannotBeEncodedStillLeavesALine) {
    // JSON has no NaN, so encoding fails for the attributes as a whole. The line then carries the
    // encoding error, followed by a plain description of the attributes, in which "good" survives
    // too.
    auto text = OSLogger::line(location, "m", std::nullopt,
                               Attributes{{"bad", std::numeric_limits<double>::quiet_NaN()}, {"good", 1}});
    EXPECT_TRUE(text.starts_with("[Sources/App/Worker.cpp:42 (run())] - m Error encoding JSON: ")) << text;
    EXPECT_NE(text.find("\n[\"bad\": nan, \"good\": 1]"), std::string::npos) << text;
}

TEST_F(OSLoggerTest, LevelsMapToUnifiedLoggingTypes) {
    // Six levels fold into four types: debug is written as info, and warn shares error.
    const std::vector<std::pair<LogLevel, OSLogType>> cases = {
        {LogLevel::debug, OSLogType::info},    {LogLevel::info, OSLogType::info},
        {LogLevel::notice, OSLogType::notice}, {LogLevel::warn, OSLogType::error},
        {LogLevel::error, OSLogType::error},   {LogLevel::critical, OSLogType::fault},
    };
    OSLogger logger("levels");
    for (const auto& [level, type] : cases)
        logger.log({.level = level, .message = "m", .sourceLocation = location});
    auto written = lines();
    // The size must be asserted before the loop, which indexes written by the position in cases.
    ASSERT_EQ(written.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(written[i].type, cases[i].second) << rawValue(cases[i].first);
}

TEST_F(OSLoggerTest, TheSubsystemIsTheProcessKindsBundleIdentifier) {
    using Process = BuildInfo::Process;
    EXPECT_EQ(OSLogger::subsystem(Process::mainApp(BuildInfo::Application::ferne)), "com.veltra.ferne");
    EXPECT_EQ(OSLogger::subsystem(
                  Process::extension(BuildInfo::Application::convora, BuildInfo::Extension::widgets)),
              "com.veltra.chat.Widgets");
    // The broker, like this test program, is a process of no known kind.
    EXPECT_EQ(OSLogger::subsystem(Process(std::string("com.veltra.ferne.local-agent-xpc-helper"))),
              "com.veltra.chat");
    // Logs for real, to show that a written line gets the same fallback subsystem as the static
    // function returns for an unknown process.
    OSLogger("subsystem").log({.level = LogLevel::error, .message = "m", .sourceLocation = location});
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0].subsystem, "com.veltra.chat");
    EXPECT_EQ(lines()[0].category, "subsystem");
}

TEST_F(OSLoggerTest, TypesTheUnifiedLogDropsAreNotWritten) {
    platform::oslog::setMinimumType(OSLogType::error);
    OSLogger logger("quiet");
    logger.log({.level = LogLevel::notice, .message = "m", .sourceLocation = location});
    EXPECT_TRUE(lines().empty());
}

TEST_F(OSLoggerTest, AssertionReportsCarryTheErrorButNeverTheAttributes) {
    OSLogger logger("asserts");
    // The record's level is error, yet the line is written as a fault. The location appears twice,
    // in the usual bracket and again inside the assertion text, where the function has no
    // parentheses of its own around it.
    logger.reportAssertionFailure({.level = LogLevel::error,
                                   .message = "broken",
                                   .error = LoggedError(platform::GenericError("D", 1, "why")),
                                   .attributes = Attributes{{"secret", "x"}},
                                   .sourceLocation = location});
    auto written = lines();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].type, OSLogType::fault);
    EXPECT_EQ(written[0].message,
              "[Sources/App/Worker.cpp:42 (run())] - Assertion Failure (Sources/App/Worker.cpp:42 "
              "run()) broken (Error: why)");
}

TEST_F(OSLoggerTest, EvaluationReportsGoToTheFeatureFlagsCategory) {
    // Both reports are static calls, so no OSLogger instance is needed and the category is fixed.
    // A layer value is labelled with layer and key joined by a dot, "layer.k".
    OSLogger::setFeatureFlagEvaluated(
        {.flagName = "f", .flagValue = true, .serviceID = "svc", .sourceLocation = location});
    OSLogger::setExperimentLayerValueEvaluated(
        {.layerName = "layer", .key = "k", .value = 2.5, .sourceLocation = location});
    auto written = lines();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].category, "feature-flags");
    EXPECT_EQ(written[0].type, OSLogType::info);
    EXPECT_EQ(written[0].message, "[Sources/App/Worker.cpp:42 (run())] - f: true");
    EXPECT_EQ(written[1].message, "[Sources/App/Worker.cpp:42 (run())] - layer.k: 2.5");
}

TEST_F(OSLoggerTest, DeclinesAtSetUp) {
    // OSLogger is registered by type, which leaves it to set-up whether to use it. The sink
    // staying empty after a critical record shows that it was left out, and the recorder's one
    // entry shows that the record was really sent.
    Log::setUp({loggerType<OSLogger>(), recorder}, {}, {});
    Log log("declined");
    log.critical("only the recorder sees this");
    Log::setFeatureFlagEvaluated(
        {.flagName = "f", .flagValue = true, .serviceID = "svc", .sourceLocation = location});
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(recorder->entries().size(), 1u);
}

} // namespace
} // namespace vtr::testhooks
