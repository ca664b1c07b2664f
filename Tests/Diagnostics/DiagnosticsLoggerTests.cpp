#include "SpoolFixture.h"
#include "VTRDatadog/DatadogLogger.h"
#include "VTRLogging/Log.h"
#include "VTRLogging/OSLogger.h"
#include "VTRLogging/Testing/LogTestHooks.h"
#include "VTRSentry/SentryClient.h"
#include "VTRSentry/SentryCrashReporter.h"
#include "VTRSentry/SentryLogger.h"

#include "Platform/Foundation/Error.h"

#include <cerrno>

namespace diagnostics::tests {
namespace {

using platform::coding::Object;
using platform::coding::Value;

/// Diagnostics set up as the broker does: the crash-reporting client started, then logging with
/// the unified-logging back-end (which declines) and the two remote back-ends.
class DiagnosticsLoggerTest : public SpoolTest {
protected:
    void SetUp() override {
        SpoolTest::SetUp();
        vtr::testhooks::resetLoggingForTesting();
        vtr::SentryCrashReporter().setUp([](std::optional<vtr::Crash>) {});
        vtr::Log::setUp({vtr::loggerType<vtr::OSLogger>(), vtr::loggerType<vtr::DatadogLogger>(),
                         vtr::loggerType<vtr::SentryLogger>()},
                        {}, {{"build", "1.2"}});
    }
    void TearDown() override {
        vtr::testhooks::resetLoggingForTesting();
        SpoolTest::TearDown();
    }
};

TEST_F(DiagnosticsLoggerTest, EveryRecordIsOneRemoteLogLine) {
    vtr::Log log("diagnostics-test", "[Test] ");
    log.notice("connected",
               {.error = vtr::LoggedError(platform::PosixError(EIO)),
                .userIdentityOverride = vtr::LogUserIdentity{"user-1", "person@example.com", "acct-1"},
                .additionalUserAttributes = vtr::Attributes{{"plan", "pro"}},
                .attributes = vtr::Attributes{{"count", 3}, {"build", "override"}, {"gone", std::nullopt}}},
               {vtr::SourceLocation{"Broker.cpp", 42, "start()"}});
    log.info("second");

    const auto records = this->records(vtr::DatadogLogger::spoolName);
    ASSERT_EQ(records.size(), 2u);
    const auto& record = records[0];
    EXPECT_EQ(text(record, "level"), "notice");
    EXPECT_EQ(text(record, "logger"), "diagnostics-test");
    EXPECT_EQ(text(record, "message"), "[Test] connected");
    EXPECT_EQ(text(record, "file"), "Broker.cpp");
    EXPECT_EQ(*field(record, "line"), Value(42));
    EXPECT_EQ(text(record, "function"), "start()");
    EXPECT_EQ(text(record, "date").size(), std::string("2024-05-01T12:00:00Z").size());
    EXPECT_EQ(*field(record, "error"), Value(Object{{"description", platform::PosixError(EIO).description()},
                                                    {"domain", "NSPOSIXErrorDomain"},
                                                    {"code", EIO}}));
    // The e-mail address never leaves the process.
    EXPECT_EQ(*field(record, "user"), Value(Object{{"id", "user-1"}, {"account_id", "acct-1"}}));
    // The record's attributes win over global ones; absent values are left out.
    const auto& attributes = field(record, "attributes")->asObject();
    EXPECT_EQ(text(*field(record, "attributes"), "build"), "override");
    EXPECT_EQ(*attributes.find("count"), Value(3));
    EXPECT_EQ(text(*field(record, "attributes"), "usr.plan"), "pro");
    EXPECT_FALSE(attributes.contains("gone"));
    EXPECT_EQ(field(record, "assertion"), nullptr);
    EXPECT_EQ(text(*field(records[1], "attributes"), "build"), "1.2");
    EXPECT_EQ(field(records[1], "user"), nullptr);
}

TEST_F(DiagnosticsLoggerTest, ProcessUserAndGlobalAttributesReachLaterRecords) {
    vtr::Log log("diagnostics-user");
    vtr::Log::setUserInfo(std::nullopt, {{"device_id", "device-9"}});
    vtr::DatadogLogger::updateGlobalAttributes({{"region", "eu"}});
    log.notice("after");
    vtr::DatadogLogger::setUser(std::nullopt, {});

    const auto records = this->records(vtr::DatadogLogger::spoolName);
    ASSERT_EQ(records.size(), 1u);
    const auto& attributes = *field(records[0], "attributes");
    EXPECT_EQ(text(attributes, "build"), "1.2");
    EXPECT_EQ(text(attributes, "region"), "eu");
    EXPECT_EQ(text(attributes, "usr.device_id"), "device-9");
}

TEST_F(DiagnosticsLoggerTest, ErrorsAndAssertionFailuresReachCrashReporting) {
    vtr::Log log("diagnostics-crash");
    log.notice("ordinary");
    log.warn("warning");
    log.error("failed", {.attributes = vtr::Attributes{{"step", 2}}});
    log.assertionFailure("unexpected state");

    const auto events = records(vtr::SentryClient::spoolName);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(text(events[0], "message"), "failed");
    EXPECT_EQ(text(events[0], "level"), "error");
    EXPECT_EQ(*field(events[0], "attributes"), Value(Object{{"step", 2}}));
    EXPECT_EQ(text(events[1], "message"), "unexpected state");
    EXPECT_EQ(*field(events[1], "assertion"), Value(true));

    // The remote log has all four; the assertion failure at level critical.
    const auto remote = records(vtr::DatadogLogger::spoolName);
    ASSERT_EQ(remote.size(), 4u);
    EXPECT_EQ(text(remote[3], "level"), "critical");
    EXPECT_EQ(*field(remote[3], "assertion"), Value(true));
}

TEST_F(SpoolTest, CrashReporterHandsOverNoCrashExactlyOnce) {
    int calls = 0;
    std::optional<vtr::Crash> received = vtr::Crash{};
    vtr::SentryCrashReporter reporter;
    reporter.setUp([&](std::optional<vtr::Crash> crash) {
        ++calls;
        received = crash;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(received, std::nullopt);
    EXPECT_FALSE(reporter.previousRunCrashed());
    EXPECT_TRUE(vtr::SentryClient::shared().isStarted());

    reporter.report(std::make_exception_ptr(platform::PosixError(ENOENT)));
    const auto events = records(vtr::SentryClient::spoolName);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(text(*field(events[0], "error"), "domain"), "NSPOSIXErrorDomain");
}

} // namespace
} // namespace diagnostics::tests
