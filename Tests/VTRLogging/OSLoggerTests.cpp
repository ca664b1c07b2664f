#include "LogTestSupport.h"
#include "VTRLogging/OSLogger.h"

#include "Platform/Foundation/Error.h"
#include "Platform/OSLog/LogSink.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vtr::testing {
namespace {

using platform::oslog::OSLogType;

struct WrittenLine {
    std::string subsystem, category;
    OSLogType type;
    std::string message;
};

class CapturingSink final : public platform::oslog::LogSink {
public:
    void write(const platform::oslog::LogEntry& entry) override {
        lines.withLock([&](auto& all) {
            all.push_back({std::string(entry.subsystem), std::string(entry.category), entry.type,
                           std::string(entry.message)});
        });
    }
    platform::Locked<std::vector<WrittenLine>> lines;
};

class OSLoggerTest : public LoggingTest {
protected:
    void SetUp() override {
        LoggingTest::SetUp();
        platform::oslog::setMinimumType(OSLogType::debug);
        platform::oslog::setCurrentSink(sink);
    }
    void TearDown() override {
        platform::oslog::setCurrentSink(nullptr);
        platform::oslog::setMinimumType(OSLogType::info);
        LoggingTest::TearDown();
    }
    std::vector<WrittenLine> lines() const { return sink->lines.load(); }

    std::shared_ptr<CapturingSink> sink = std::make_shared<CapturingSink>();
    const SourceLocation location{"Sources/App/Worker.cpp", 42, "run()"};
};

TEST_F(OSLoggerTest, ARecordWithAnErrorAndAttributesIsWrittenAsOneExactLine) {
    OSLogger logger("worker");
    logger.log(LogLevel::error, "[Worker] upload failed",
               LoggedError(platform::GenericError("Net", 7, "timed out")), Log::UserIdentity{.id = "ignored"},
               Attributes{{"ignored", 1}},
               Attributes{{"url", "https://example.test/a/b"},
                          {"attempts", 3},
                          {"absent", std::optional<int>()},
                          {"zone", "eu"}},
               location);
    auto written = lines();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].subsystem, "com.veltra.chat");
    EXPECT_EQ(written[0].category, "worker");
    EXPECT_EQ(written[0].type, OSLogType::error);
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
    EXPECT_EQ(
        OSLogger::line(location, "plain", std::nullopt, Attributes{{"a", std::optional<std::string>()}}),
        "[Sources/App/Worker.cpp:42 (run())] - plain");
}

/// A type without coding: encoded as its description.
struct Opaque {};

TEST_F(OSLoggerTest, AttributeValuesEncodeAsThemselves) {
    const auto json = OSLogger::jsonText(Attributes{
        {"nested", Attributes{{"b", 1}, {"a", std::vector<std::string>{"x/y"}}}},
        {"flag", true},
        {"ratio", 0.5},
        {"erased", platform::Any(std::optional<int>(5))},
        {"opaque", Opaque{}},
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
                    "  \"ratio\" : 0.5\n"
                    "}");
}

TEST_F(OSLoggerTest, AnAttributeThatCannotBeEncodedStillLeavesALine) {
    auto text = OSLogger::line(location, "m", std::nullopt,
                               Attributes{{"bad", std::numeric_limits<double>::quiet_NaN()}, {"good", 1}});
    EXPECT_TRUE(text.starts_with("[Sources/App/Worker.cpp:42 (run())] - m Error encoding JSON: ")) << text;
    EXPECT_NE(text.find("\n[\"bad\": nan, \"good\": 1]"), std::string::npos) << text;
}

TEST_F(OSLoggerTest, LevelsMapToUnifiedLoggingTypes) {
    const std::vector<std::pair<LogLevel, OSLogType>> cases = {
        {LogLevel::debug, OSLogType::info},    {LogLevel::info, OSLogType::info},
        {LogLevel::notice, OSLogType::notice}, {LogLevel::warn, OSLogType::error},
        {LogLevel::error, OSLogType::error},   {LogLevel::critical, OSLogType::fault},
    };
    OSLogger logger("levels");
    for (const auto& [level, type] : cases)
        logger.log(level, "m", std::nullopt, std::nullopt, std::nullopt, std::nullopt, location);
    auto written = lines();
    ASSERT_EQ(written.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(written[i].type, cases[i].second) << rawValue(cases[i].first);
}

TEST_F(OSLoggerTest, TypesTheUnifiedLogDropsAreNotWritten) {
    platform::oslog::setMinimumType(OSLogType::error);
    OSLogger logger("quiet");
    logger.log(LogLevel::notice, "m", std::nullopt, std::nullopt, std::nullopt, std::nullopt, location);
    EXPECT_TRUE(lines().empty());
}

TEST_F(OSLoggerTest, AssertionReportsCarryTheErrorButNeverTheAttributes) {
    OSLogger logger("asserts");
    logger.reportAssertionFailure("broken", LoggedError(platform::GenericError("D", 1, "why")), std::nullopt,
                                  std::nullopt, Attributes{{"secret", "x"}}, location);
    auto written = lines();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].type, OSLogType::fault);
    EXPECT_EQ(written[0].message,
              "[Sources/App/Worker.cpp:42 (run())] - Assertion Failure (Sources/App/Worker.cpp:42 "
              "run()) broken (Error: why)");
}

TEST_F(OSLoggerTest, EvaluationReportsGoToTheFeatureFlagsCategory) {
    OSLogger::setFeatureFlagEvaluated("f", true, "svc", std::nullopt, std::nullopt, location);
    OSLogger::setExperimentLayerValueEvaluated("layer", "k", 2.5, std::nullopt, std::nullopt, location);
    auto written = lines();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].category, "feature-flags");
    EXPECT_EQ(written[0].type, OSLogType::info);
    EXPECT_EQ(written[0].message, "[Sources/App/Worker.cpp:42 (run())] - f: true");
    EXPECT_EQ(written[1].message, "[Sources/App/Worker.cpp:42 (run())] - layer.k: 2.5");
}

TEST_F(OSLoggerTest, DeclinesAtSetUp) {
    Log::setUp({loggerType<OSLogger>(), recorder}, {}, {});
    Log log("declined");
    log.critical("only the recorder sees this");
    Log::setFeatureFlagEvaluated("f", true, "svc", std::nullopt, std::nullopt, location);
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(recorder->entries().size(), 1u);
}

} // namespace
} // namespace vtr::testing
