/*
 * Checks what one log call leaves behind: a JSON record in the remote-log spool or at a local
 * intake server, and a breadcrumb or an event in the crash-reporting client. The DiagnosticsTest
 * cases put flags and environment in place first, then call setUpDiagnostics(), log through
 * vtr::Log and read the results back. Loggers, crash client and container are shared by the whole
 * process, so the fixture resets them around a test. The SpoolTest cases at the end skip that
 * front end and drive platform::logcollection::Instance directly; such instances are found by name
 * and outlive a test, which is why some names contain the test's directory.
 */
#include "Tests/Support/PinnedFlagSession.h"

#include "AppGroupSharedData/AppGroupSharedData.h"
#include "IntakeServer.h"
#include "SpoolFixture.h"
#include "VTRDatadog/DatadogLogger.h"
#include "VTRDiagnosticsRecord/DiagnosticsFlags.h"
#include "VTRLogging/ForegroundIntervalID.h"
#include "VTRLogging/Log.h"
#include "VTRLogging/OSLogger.h"
#include "VTRLogging/Testing/LogTestHooks.h"
#include "VTRLogging/Testing/RecordingLogger.h"
#include "VTRSentry/SentryCrashReporter.h"
#include "VTRSentry/SentryLogger.h"
#include "VTRStatsig/FeatureFlagManager.h"
#include "VTRStatsig/StatsigFeatureFlagService.h"

#include "Platform/CrashReporting/CrashReportingClient.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Security/Keychain.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

namespace diagnostics::tests {

using platform::coding::Object;
using platform::coding::Value;
namespace crashreporting = platform::crashreporting;

/// Gates, numbers and lists as a test sets them; every read of a list is counted.
class FakeFlags final : public vtr::DiagnosticsFlags {
public:
    // A gate is on exactly when its name is in this set, so a test that sets nothing runs with the
    // gates off.
    std::set<std::string> gatesOn;
    // Keyed by "config/parameter". A missing key gives the caller's default, so a test that sets
    // nothing runs with the defaults of the code under test.
    std::map<std::string, double> numbers;
    // Keyed like the numbers; a missing key reads as an empty list.
    std::map<std::string, std::vector<std::string>> lists;
    // Lets a test prove that a list is kept after its first read instead of being fetched again
    // for later records.
    int listReads = 0;

    bool gate(const std::string& name, vtr::LogCallSite) override { return gatesOn.contains(name); }
    double number(vtr::StaticString config, const std::string& parameter, double defaultValue,
                  vtr::LogCallSite) override {
        // For example, config "convora-ios-sentry-logger-sample-rate" with parameter
        // "assertion_sample_rate" looks up the two names joined by a slash.
        auto found = numbers.find(std::string(config.view()) + "/" + parameter);
        return found == numbers.end() ? defaultValue : found->second;
    }
    std::vector<std::string> strings(vtr::StaticString config, const std::string& parameter,
                                     vtr::LogCallSite) override {
        // Counted before the lookup, so a read that finds no list counts as well.
        ++listReads;
        auto found = lists.find(std::string(config.view()) + "/" + parameter);
        return found == lists.end() ? std::vector<std::string>{} : found->second;
    }
};

/// Diagnostics set up as the broker does, with the flag reads, the shared device id and the
/// user directories of the test.
class DiagnosticsTest : public SpoolTest {
protected:
    void SetUp() override {
        // The base fixture goes first because the paths below are built from its directory.
        SpoolTest::SetUp();
        ::setenv("XDG_CONFIG_HOME", (directory / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (directory / "data").c_str(), 1);
        // Settings inherited from the shell or left by an earlier test would change where records
        // go, so they are removed here. A test that needs one sets it afterwards, before
        // setUpDiagnostics().
        for (const char* setting :
             {"FERNE_LOG_INTAKE_URL", "FERNE_LOG_CLIENT_TOKEN_FERNE", "FERNE_LOG_CLIENT_TOKEN_CONVORA",
              "FERNE_MAKER_BASE_URL", "FERNE_CRASH_DSN_CONVORA", "FERNE_CRASH_DSN_FERNE",
              "FERNE_CRASH_DSN_FERNE_INSTALLER"})
            ::unsetenv(setting);
        // The lambda copies the pointer, not the flags, so what a test changes in flags later,
        // even after set-up, is what the diagnostics read next.
        vtr::Container::diagnosticsFlags().registerOverride([flags = flags] { return flags; });
        // The in-memory keychain keeps the shared device id out of the machine's real keychain.
        vtr::Container::appGroupSharedData().registerOverride([] {
            return std::make_shared<vtr::AppGroupSharedData>(vtr::AppGroupSharedData::Environment{
                std::make_shared<platform::security::InMemoryKeychainStorage>(),
                platform::UserDefaults::standard(), "com.veltra.ferne"});
        });
        // These three hold state for the whole process. Without the resets a test would begin with
        // the loggers, breadcrumbs and tags of the one before it, and the exact counts below would
        // fail.
        vtr::testhooks::resetLoggingForTesting();
        platform::crashreporting::CrashReportingClient::shared().resetForTesting();
        vtr::SentryLogger::resetForTesting();
    }
    // Takes things down in the opposite order: logging and the crash client while the overrides
    // are still registered, then the container, and last the base fixture whose directory they
    // worked in.
    void TearDown() override {
        vtr::testhooks::resetLoggingForTesting();
        platform::crashreporting::CrashReportingClient::shared().resetForTesting();
        platform::Container::shared().reset();
        SpoolTest::TearDown();
    }

    // Called by the tests and not by SetUp, so that a test can first set the gates, lists and
    // environment it wants set-up to find. The "build" attribute given here comes back as a member
    // of remote records and as a tag of crash events.
    void setUpDiagnostics() {
        // The crash client is started before the loggers, since SentryLogger leaves its
        // breadcrumbs and events in it. The handler for a crash of an earlier run has nothing to
        // do here.
        vtr::SentryCrashReporter().setUp([](std::optional<vtr::Crash>) {});
        vtr::Log::setUp({vtr::loggerType<vtr::OSLogger>(), vtr::loggerType<vtr::DatadogLogger>(),
                         vtr::loggerType<vtr::SentryLogger>()},
                        {}, {{"build", "1.2"}});
    }

    // The reference points into the value, so the value must outlive it; the tests therefore keep
    // the records in a local before looking inside.
    static const platform::coding::Object& object(const Value& value) { return value.asObject(); }

    /// The remote-log records of one log (the test program, an unknown application, also reports
    /// that on the "sentry" log at every set-up).
    std::vector<Value> remoteRecords(const std::string& logger) {
        // The spool is read from its beginning on each call, so within one test the result grows.
        // A test that wants the new records alone has to subtract what it saw before.
        std::vector<Value> kept;
        for (auto& record : records(vtr::DatadogLogger::spoolName))
            if (const auto* name = record.asObject().find("logger"); name && text(*name, "name") == logger)
                kept.push_back(std::move(record));
        return kept;
    }

    // Flushes first, so that events captured so far are in the spool when it is read.
    std::vector<Value> crashEvents() {
        platform::crashreporting::CrashReportingClient::shared().flush();
        return records(platform::crashreporting::CrashReportingClient::spoolName);
    }

    // Made anew with the fixture for each test and shared with the container's override, so the
    // test and the code under test see one object.
    std::shared_ptr<FakeFlags> flags = std::make_shared<FakeFlags>();
};

namespace {

// A fixed location, so that expected texts such as "Broker.cpp:42 start()" do not depend on where
// a test stands in its source.
const vtr::SourceLocation here{"Broker.cpp", 42, "start()"};

// Four calls give four records in the same order, and each call brings its own clash of names to
// show which side wins.
TEST_F(DiagnosticsTest, RemoteLogRecordsCarryTheProgramsContextAsFlatAttributes) {
    setUpDiagnostics();
    // Set before the first record, because the state is written into the records as
    // "ios_app_state".
    vtr::DatadogLogger::applicationStateDidChange(vtr::ApplicationState::background());
    vtr::Log log("diagnostics-test", "[Test] ");
    // The caller's "ios_app_state" clashes with the program's own. The record must say
    // "background", so the context wins, while "count" has no rival and passes through.
    log.notice("connected", {.attributes = vtr::Attributes{{"count", 3}, {"ios_app_state", "mine"}}}, {here});
    // The override has an id and an email but no account. So "id" from the user attributes loses
    // to "user-1", "plan" is added, and the caller's "usr.account_id" is taken out.
    log.error("failed",
              {.error = vtr::LoggedError(platform::PosixError(EIO)),
               .userIdentityOverride = vtr::LogUserIdentity{"user-1", "person@example.com", std::nullopt},
               .additionalUserAttributes = vtr::Attributes{{"id", "other"}, {"plan", "pro"}},
               .attributes = vtr::Attributes{{"usr.account_id", "caller"}}},
              {here});
    log.assertionFailure("unexpected state", {}, false, {here});
    log.warn("slow", {}, {here});

    const auto records = remoteRecords("diagnostics-test");
    ASSERT_EQ(records.size(), 4u);
    const auto& notice = object(records[0]);
    EXPECT_EQ(text(records[0], "status"), "notice");
    EXPECT_EQ(text(records[0], "message"), "[Test] connected");
    // The log's name is a nested object, unlike the context, whose dotted names are flat members.
    EXPECT_EQ(*notice.find("logger"), Value(Object{{"name", "diagnostics-test"}}));
    EXPECT_EQ(text(records[0], "env"), "release");
    EXPECT_EQ(text(records[0], "build"), "1.2");
    EXPECT_EQ(*notice.find("count"), Value(3));
    EXPECT_EQ(text(records[0], "ios_app_state"), "background");
    EXPECT_EQ(text(records[0], "ios.foreground_interval_id"),
              vtr::Container::foregroundIntervalID()()->currentValue());
    // The notice was given a location too, but notice is below warn, where sources begin. With no
    // error and no user there is nothing for the last two keys either.
    for (const char* key :
         {"ios.source.file", "ios.source.line", "ios.source.function", "ios.error.domain", "usr"})
        EXPECT_FALSE(notice.contains(key)) << key;

    const auto& error = object(records[1]);
    EXPECT_EQ(text(records[1], "ios.source.file"), "Broker.cpp");
    EXPECT_EQ(*error.find("ios.source.line"), Value(42));
    EXPECT_EQ(text(records[1], "ios.source.function"), "start()");
    EXPECT_EQ(text(records[1], "ios.error.domain"), "NSPOSIXErrorDomain");
    EXPECT_EQ(*error.find("ios.error.code"), Value(EIO));
    // The error is written twice: flat as "ios.error.domain" and "ios.error.code", and again as a
    // nested "error" object.
    EXPECT_EQ(text(*error.find("error"), "domain"), "NSPOSIXErrorDomain");
    // The override identity wins over an additional attribute "id" and removes what it lacks.
    EXPECT_EQ(text(records[1], "usr.id"), "user-1");
    EXPECT_EQ(text(records[1], "usr.plan"), "pro");
    EXPECT_FALSE(error.contains("usr.account_id"));
    // Searches the raw text of the spool, so the address would be found under whatever key it was
    // written.
    EXPECT_EQ(testsupport::readFile(directory / "remote-log.jsonl").find("person@example.com"),
              std::string::npos);

    // An assertion failure is recorded as critical. Its text puts the location first, then the
    // log's prefix "[Test] ", then the message.
    EXPECT_EQ(text(records[2], "status"), "critical");
    EXPECT_EQ(text(records[2], "message"),
              "Assertion Failure (Broker.cpp:42 start()) [Test] unexpected state");
    EXPECT_EQ(text(records[2], "ios.source.function"), "start()");
    EXPECT_EQ(text(records[3], "status"), "warn");
    EXPECT_EQ(text(records[3], "ios.source.file"), "Broker.cpp") << "warn is the lowest level with a source";
}

TEST_F(DiagnosticsTest, TheProcessUserNamesLaterRecordsWithoutItsEmail) {
    setUpDiagnostics();
    vtr::Log log("diagnostics-user");
    // No identity, just attributes: the record's user then has "device_id" and, for want of a user
    // id, the shared device id as "id".
    vtr::Log::setUserInfo(std::nullopt, {{"device_id", "device-9"}});
    log.notice("after connect");
    // Replaces the earlier user as a whole, so "device_id" is gone from the next record. The
    // identity has an account but no user id, so the device id stands in again.
    vtr::Log::setUserInfo(vtr::LogUserIdentity{std::nullopt, "person@example.com", "acct-1"},
                          {{"plan", "pro"}});
    log.notice("signed in");

    const auto records = remoteRecords("diagnostics-user");
    ASSERT_EQ(records.size(), 2u);
    // Read through the container like the diagnostics do, so it is the id from the in-memory
    // keychain that SetUp registered.
    const auto deviceID = vtr::Container::appGroupSharedData()()->deviceId().rawValue;
    // Comparing the whole object also catches what should be absent: an email, or an attribute
    // left over from the previous user.
    EXPECT_EQ(*object(records[0]).find("usr"), Value(Object{{"device_id", "device-9"}, {"id", deviceID}}));
    EXPECT_EQ(*object(records[1]).find("usr"),
              Value(Object{{"plan", "pro"}, {"account_id", "acct-1"}, {"id", deviceID}}));
}

TEST_F(DiagnosticsTest, RecordsReachTheIntakeInBatchesThroughThePinnedSession) {
    IntakeServer intake;
    // Session, address and tokens are in place before the loggers are set up. Both applications
    // get the same token, so the header check holds whichever of the two is used.
    testsupport::pinnedFlagSession(directory.path());
    ::setenv("FERNE_LOG_INTAKE_URL", intake.url("/v1/logs").c_str(), 1);
    ::setenv("FERNE_LOG_CLIENT_TOKEN_FERNE", "token-for-tests", 1);
    ::setenv("FERNE_LOG_CLIENT_TOKEN_CONVORA", "token-for-tests", 1);
    setUpDiagnostics();
    vtr::Log log("diagnostics-upload");
    log.notice("one");
    log.error("two");
    // Sends at once, so the test need not wait for the upload interval.
    platform::logcollection::Instance::named(vtr::DatadogLogger::instanceName())->sendNow();

    // The report written during set-up comes first, so "one" and "two" are the records at index 1
    // and 2.
    ASSERT_TRUE(intake.waitForRecords(3)); // with the unknown application's report
    const auto batches = intake.batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].path, "/v1/logs");
    EXPECT_EQ(batches[0].headers.at("X-Ferne-Client-Token"), "token-for-tests");
    const auto& records = batches[0].records;
    EXPECT_EQ(text(records[1], "message"), "one");
    // A notice is below the lowest level with a source; the error after it is above and carries
    // one.
    EXPECT_FALSE(object(records[1]).contains("ios.source.file"));
    EXPECT_EQ(text(records[2], "message"), "two");
    // The source as module and file, the function by its plain name: no build machine's path or
    // compiler's signature leaves the process.
    EXPECT_EQ(text(records[2], "ios.source.file"), "Diagnostics/DiagnosticsLoggerTests.cpp");
    // No location was passed, so it is the caller's own. GoogleTest turns the body of a TEST_F
    // into a method called TestBody, hence the name.
    EXPECT_EQ(text(records[2], "ios.source.function"), "TestBody");
    // The breadcrumb has the line number in its middle. Checking just the start and the end lets
    // code move in this source without breaking the test.
    const auto crumbs = crashreporting::CrashReportingClient::shared().breadcrumbs();
    ASSERT_FALSE(crumbs.empty());
    EXPECT_TRUE(text(crumbs.back(), "message").starts_with("[Diagnostics/DiagnosticsLoggerTests.cpp:"))
        << text(crumbs.back(), "message");
    EXPECT_TRUE(text(crumbs.back(), "message").ends_with(" (TestBody)]: two"))
        << text(crumbs.back(), "message");
}

TEST_F(DiagnosticsTest, WhatTheRemoteLogSpoolDropsIsReportedInTheRemoteLog) {
    IntakeServer intake;
    testsupport::pinnedFlagSession(directory.path());
    ::setenv("FERNE_LOG_INTAKE_URL", intake.url("/v1/logs").c_str(), 1);
    // The server refuses with 422, which makes the spool drop the batch instead of keeping it for
    // another try.
    intake.setStatus(422);
    setUpDiagnostics();
    vtr::Log("diagnostics-refused").notice("refused");
    const auto instance = platform::logcollection::Instance::named(vtr::DatadogLogger::instanceName());
    instance->sendNow();
    // Waits until the refusal has happened. Switching to 200 earlier could let the first batch
    // through, and then there would be no drop to report.
    ASSERT_TRUE(intake.waitForAttempts(1));
    intake.setStatus(200);
    const auto isReport = [](const Value& record) {
        return text(record, "message") == "Diagnostics records dropped";
    };
    // The report is itself a record: it is written some time after the drop and has to be uploaded
    // in turn. Each round therefore sends again before it looks.
    ASSERT_TRUE(testsupport::pollUntil([&] {
        instance->sendNow();
        const auto records = intake.records();
        return std::any_of(records.begin(), records.end(), isReport);
    }));
    // Fetched again because the list inside the poll is gone. The search below finds the report,
    // as the poll ended by seeing it.
    const auto records = intake.records();
    const auto& report = *std::find_if(records.begin(), records.end(), isReport);
    EXPECT_EQ(text(report, "status"), "warn");
    EXPECT_EQ(text(*field(report, "logger"), "name"), "datadog");
    EXPECT_EQ(text(report, "spool"), "remote-log");
    // The process's totals: an earlier run of the test in this process dropped batches too.
    const auto& spool = *instance->spool();
    EXPECT_GE(spool.droppedBatchCount(), 1u);
    // The report has the totals of the moment it was written, so a later drop would break the
    // equality. Since the change to 200 the server refuses nothing.
    EXPECT_EQ(*field(report, "dropped_batches"), Value(static_cast<std::int64_t>(spool.droppedBatchCount())));
    EXPECT_EQ(*field(report, "dropped_lines"), Value(static_cast<std::int64_t>(spool.droppedLineCount())));
}

TEST_F(DiagnosticsTest, RecordsGoToTheMakersIntakePathUnderTheCustomEndpointGate) {
    IntakeServer intake;
    testsupport::pinnedFlagSession(directory.path());
    ::setenv("FERNE_LOG_INTAKE_URL", intake.url("/v1/logs").c_str(), 1);
    ::setenv("FERNE_MAKER_BASE_URL", intake.url("/maker").c_str(), 1);
    // Both addresses lead to the same server, so the path alone tells which was taken. With the
    // gate on it is the maker's "/maker" followed by "/ces/v1/telemetry/intake", and not
    // "/v1/logs".
    flags->gatesOn = {"convora-ios-use-datadog-custom-endpoint"};
    setUpDiagnostics();
    vtr::Log("diagnostics-custom").notice("routed");
    platform::logcollection::Instance::named(vtr::DatadogLogger::instanceName())->sendNow();

    // Waiting for both records means the one from set-up is checked too, even when the two arrive
    // in separate batches.
    ASSERT_TRUE(intake.waitForRecords(2)); // with the unknown application's report
    for (const auto& batch : intake.batches())
        EXPECT_EQ(batch.path, "/maker/ces/v1/telemetry/intake");
}

TEST_F(DiagnosticsTest, CollectedEvaluationsRideOnRecordsUnderShortNames) {
    setUpDiagnostics();
    // Collection is switched on before the evaluations are reported, since they are to be gathered
    // as they come in.
    vtr::DatadogLogger::setCollectsFeatureFlags(true);
    vtr::DatadogLogger::setCollectsExperimentLayers(true);
    // Flag name, value and service ID. "convora-ios-new_sidebar" of AccountFeatureFlags ends up as
    // "new_sidebar" under "account", and "ios_flag" as "flag" under "statsig". The last row has a
    // service without a short name: its ID is used as it is and a complaint is logged.
    const std::tuple<std::string, bool, std::string> evaluations[] = {
        {"convora-ios-new_sidebar", true, "AccountFeatureFlags"},
        {"convora_ios_compact", false, "LocalFeatureFlags"},
        {"ios_flag", true, "StatsigFeatureFlags"},
        {"beta", true, "OtherFlags"},
    };
    for (const auto& [flag, value, service] : evaluations)
        vtr::DatadogLogger::setFeatureFlagEvaluated(
            {.flagName = flag, .flagValue = value, .serviceID = service, .sourceLocation = here});
    // Layer and key are joined by a dot once the layer has lost its prefix:
    // "convora-ios-onboarding" and "variant" give "onboarding.variant".
    vtr::DatadogLogger::setExperimentLayerValueEvaluated(
        {.layerName = "convora-ios-onboarding", .key = "variant", .value = 2, .sourceLocation = here});
    vtr::Log log("diagnostics-collected");
    log.info("with evaluations");
    // The evaluations were gathered before this, yet the next record must not have them: the
    // switches decide what a record shows as well. They belong to the class, so this also leaves
    // them off for later tests.
    vtr::DatadogLogger::setCollectsFeatureFlags(false);
    vtr::DatadogLogger::setCollectsExperimentLayers(false);
    log.info("without");

    const auto records = remoteRecords("diagnostics-collected");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(*field(records[0], "ios.feature_flags"),
              Value(Object{{"account", Value(Object{{"new_sidebar", true}})},
                           {"local", Value(Object{{"compact", false}})},
                           {"statsig", Value(Object{{"flag", true}})},
                           {"OtherFlags", Value(Object{{"beta", true}})}}));
    EXPECT_EQ(*field(records[0], "ios.experiments"), Value(Object{{"onboarding.variant", 2}}));
    EXPECT_FALSE(object(records[1]).contains("ios.feature_flags"));
    EXPECT_FALSE(object(records[1]).contains("ios.experiments"));

    // The complaint goes to the log named "datadog". The loop looks for its text among whatever
    // else that log holds instead of relying on a position.
    bool reported = false;
    for (const auto& record : remoteRecords("datadog"))
        reported |= text(record, "message") == "Unknown feature flag service ID OtherFlags";
    EXPECT_TRUE(reported);
    // The evaluation records are written at debug, below what the remote log keeps.
    EXPECT_TRUE(remoteRecords("feature-flags").empty());
}

TEST_F(DiagnosticsTest, UnderTheHeavyTrafficGateAProcessSendsAllOrNothing) {
    flags->gatesOn = {"ios_heavy_traffic_log_sampling"};
    // With one process in five sending, the chance that all 60 stay silent is 0.8 to the power of
    // 60, about 1.5 in a million. That is why a random draw can be tested with fixed bounds.
    constexpr int runs = 60;
    int sendingRuns = 0;
    // The spool keeps the records of earlier runs, so a run's share is the difference. If 6 were
    // there before and 9 are there now, this run sent its 3.
    std::size_t seen = 0;
    for (int run = 0; run < runs; ++run) {
        // Without the reset the decision of the previous run would still hold and the 60 runs
        // would not be separate draws.
        vtr::testhooks::resetLoggingForTesting();
        setUpDiagnostics(); // each set-up draws as a new process would
        vtr::Log log("diagnostics-sampled");
        for (int i = 0; i < 3; ++i)
            log.notice("record " + std::to_string(i));
        const auto total = remoteRecords("diagnostics-sampled").size();
        // A difference of 1 or 2 would mean that single records are sampled instead of the whole
        // process. A shrinking spool would fail too, as the unsigned difference wraps to a huge
        // number.
        EXPECT_TRUE(total - seen == 0 || total - seen == 3) << total - seen;
        sendingRuns += total - seen == 3;
        seen = total;
    }
    // About one process in five sends (12 of 60 expected); none or half of them is out of reach.
    EXPECT_GT(sendingRuns, 0);
    // The upper bound is 30 runs, far above the 12 expected, so it fails if the gate has no effect
    // and all 60 runs send.
    EXPECT_LT(sendingRuns, runs / 2);

    // With the gate off there is no draw. The last run may have been a silent one, so logging is
    // set up again before the record that must arrive.
    flags->gatesOn.clear();
    vtr::testhooks::resetLoggingForTesting();
    setUpDiagnostics();
    vtr::Log("diagnostics-sampled").notice("kept");
    EXPECT_EQ(remoteRecords("diagnostics-sampled").size(), seen + 1);
}

TEST_F(DiagnosticsTest, EveryRecordLeavesABreadcrumbAtItsLevel) {
    setUpDiagnostics();
    vtr::Log log("diagnostics-crumbs");
    // The crash client's levels differ from the log's: notice and warn both become "warning", and
    // critical becomes "fatal".
    const std::pair<vtr::LogLevel, std::string> cases[] = {{vtr::LogLevel::info, "info"},
                                                           {vtr::LogLevel::notice, "warning"},
                                                           {vtr::LogLevel::warn, "warning"},
                                                           {vtr::LogLevel::error, "error"},
                                                           {vtr::LogLevel::critical, "fatal"}};
    for (const auto& [level, expected] : cases)
        log.log(level, "at " + expected, {}, {here});
    // Puts the parts of a call into one breadcrumb. The caller's "error" loses to the description
    // of the real error, the identity becomes "user_id" and "account_id", and user attributes get
    // the prefix "user.".
    log.notice("with data",
               {.error = vtr::LoggedError(platform::PosixError(EIO)),
                .userIdentityOverride = vtr::LogUserIdentity{"user-1", "person@example.com", "acct-1"},
                .additionalUserAttributes = vtr::Attributes{{"plan", "pro"}},
                .attributes = vtr::Attributes{{"step", 2}, {"error", "the caller's"}}},
               {here});

    const auto crumbs = crashreporting::CrashReportingClient::shared().breadcrumbs();
    // The count is exact, so set-up itself must leave no breadcrumb; the indexes below rely on it
    // as well.
    ASSERT_EQ(crumbs.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(text(crumbs[i], "level"), cases[i].second) << i;
    EXPECT_EQ(text(crumbs[0], "category"), "diagnostics-crumbs");
    EXPECT_EQ(text(crumbs[0], "message"), "[Broker.cpp:42 (start())]: at info");
    // Compared as a whole, so the email of the override must be missing.
    EXPECT_EQ(*object(crumbs.back()).find("data"),
              Value(Object{{"step", 2},
                           {"error", platform::PosixError(EIO).description()},
                           {"user_id", "user-1"},
                           {"account_id", "acct-1"},
                           {"user.plan", "pro"}}));
    // Even the critical record makes no event. What does is the call to assertionFailure(), not
    // the level.
    EXPECT_TRUE(crashEvents().empty()) << "ordinary records are no events";
}

TEST_F(DiagnosticsTest, AssertionEventsAreSampledAndFiltered) {
    flags->lists["convora-ios-sentry-logger-assertion-filter/disallowed_events"] = {
        "Assertion Failure (Broker.cpp:42 start()) exact"};
    flags->lists["convora-ios-sentry-logger-assertion-filter/disallowed_event_substrings"] = {"Noisy.cpp"};
    setUpDiagnostics();
    vtr::Log log("diagnostics-assert");
    // Reports with an error and one attribute, so the event that gets through can show what lands
    // in "extra".
    const auto report = [&](const std::string& message, const vtr::SourceLocation& location) {
        log.assertionFailure(message,
                             {.error = vtr::LoggedError(platform::PosixError(EIO)),
                              .attributes = vtr::Attributes{{"step", 1}}},
                             false, {location});
    };
    report("exact", here);                         // disallowed as a whole
    report("Exact", here);                         // differs in case: sent
    report("anything", {"Noisy.cpp", 7, "run()"}); // its file is a disallowed substring
    // Until here no rate is set and the default applies, under which "Exact" is sent. The change
    // works without a new set-up, so the rate is read again for later assertions, unlike the
    // lists. Zero makes the outcome certain.
    flags->numbers["convora-ios-sentry-logger-sample-rate/assertion_sample_rate"] = 0;
    report("sampled out", here);

    const auto events = crashEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(text(events[0], "message"), "Assertion Failure (Broker.cpp:42 start()) Exact");
    // The event has level "error", although the remote log records an assertion failure as
    // critical.
    EXPECT_EQ(text(events[0], "level"), "error");
    EXPECT_EQ(text(events[0], "logger"), "diagnostics-assert");
    EXPECT_EQ(text(events[0], "environment"), "production-macos");
    EXPECT_EQ(*object(events[0]).find("extra"),
              Value(Object{{"step", 1}, {"error", platform::PosixError(EIO).description()}}));
    EXPECT_FALSE(object(events[0]).contains("user")) << "no stored user, override or user attributes";
    // Two lists, two reads, for four assertions: the lists are remembered after the first use.
    EXPECT_EQ(flags->listReads, 2) << "each list is read once";
}

TEST_F(DiagnosticsTest, AssertionEventsNameTheMergedUser) {
    setUpDiagnostics();
    vtr::Log log("diagnostics-user-event");
    // No stored user yet: the call's own user attributes still make a user.
    log.assertionFailure("before", {.additionalUserAttributes = vtr::Attributes{{"plan", "trial"}}});
    // The identity's account wins over the attribute of the same name, so "stale" must not show
    // up, while "plan" is kept for later events.
    vtr::Log::setUserInfo(vtr::LogUserIdentity{"stored", "person@example.com", "acct-stored"},
                          {{"plan", "pro"}, {"account_id", "stale"}});
    // The call's "team" replaces the stored "pro" for this event alone; the next event has "pro"
    // again.
    log.assertionFailure("first", {.additionalUserAttributes = vtr::Attributes{{"plan", "team"}}});
    // The override takes the place of the stored identity as a whole, so the stored account goes
    // with it. The stored attributes stay, which leaves "plan" as the single entry of the data.
    log.assertionFailure(
        "second", {.userIdentityOverride = vtr::LogUserIdentity{"override", std::nullopt, std::nullopt}});

    const auto events = crashEvents();
    ASSERT_EQ(events.size(), 3u);
    ASSERT_TRUE(object(events[0]).contains("user"));
    // Without an identity the user has no "id" member at all, just the data.
    EXPECT_EQ(*object(events[0]).find("user"), Value(Object{{"data", Value(Object{{"plan", "trial"}})}}));
    EXPECT_EQ(*object(events[1]).find("user"),
              Value(Object{{"id", "stored"},
                           {"data", Value(Object{{"account_id", "acct-stored"}, {"plan", "team"}})}}));
    // An identity without an account removes an "account_id" the attributes carry.
    EXPECT_EQ(*object(events[2]).find("user"),
              Value(Object{{"id", "override"}, {"data", Value(Object{{"plan", "pro"}})}}));
}

TEST_F(DiagnosticsTest, EvaluationsBecomeTagsWithoutTheirFirstPrefix) {
    setUpDiagnostics();
    // One prefix is taken off and then no more: "ios-convora-x" becomes "convora-x", not "x". A
    // name without a prefix stays as it is.
    const std::pair<std::string, std::string> cases[] = {{"convora-ios-new_sidebar", "new_sidebar"},
                                                         {"ios-convora-x", "convora-x"},
                                                         {"convora_flag", "flag"},
                                                         {"plain", "plain"}};
    for (const auto& [flag, tag] : cases)
        vtr::SentryLogger::setFeatureFlagEvaluated({.flagName = flag,
                                                    .flagValue = true,
                                                    .serviceID = "StatsigFeatureFlags",
                                                    .sourceLocation = here});
    // The layer loses its prefix like a flag does, so the tag is "z.layer.home.variant".
    vtr::SentryLogger::setExperimentLayerValueEvaluated(
        {.layerName = "convora_home", .key = "variant", .value = 3, .sourceLocation = here});
    // Tags are seen on an event and evaluations alone send none, so an assertion is needed to
    // carry them out.
    vtr::Log("diagnostics-tags").assertionFailure("tagged");

    const auto events = crashEvents();
    ASSERT_EQ(events.size(), 1u);
    const auto& tags = *object(events[0]).find("tags");
    // Tag values are texts: the flag's true arrives as "true" and the layer's 3 as "3".
    for (const auto& [flag, tag] : cases)
        EXPECT_EQ(text(tags, "z.flag." + tag), "true") << flag;
    EXPECT_EQ(text(tags, "z.layer.home.variant"), "3");
    EXPECT_EQ(text(tags, "build"), "1.2");
    const auto crumbs = crashreporting::CrashReportingClient::shared().breadcrumbs();
    // Breadcrumbs keep the full name of the flag; the shortening is for tags.
    EXPECT_EQ(text(crumbs[0], "message"), "convora-ios-new_sidebar: true");
    EXPECT_EQ(text(crumbs[0], "category"), "feature-flag");
    EXPECT_EQ(text(crumbs[0], "level"), "info");
    EXPECT_EQ(*object(crumbs[0]).find("data"), Value(Object{{"service_id", "StatsigFeatureFlags"}}));
    // Each flag left one breadcrumb in order, so the four flags take index 0 to 3 and the layer
    // has index 4.
    const auto& layer = crumbs[std::size(cases)];
    EXPECT_EQ(text(layer, "message"), "convora_home.variant: 3");
    EXPECT_EQ(text(layer, "category"), "experiment-layer");
    EXPECT_EQ(text(layer, "level"), "info");
    EXPECT_EQ(*object(layer).find("data"),
              Value(Object{{"layer_name", "convora_home"}, {"key", "variant"}, {"value", "3"}}));
}

TEST_F(DiagnosticsTest, GatesSwitchTheBackEndsOff) {
    // Both gates are switches for turning off, so the empty set below means enabled. No set-up is
    // needed: the answer follows the flags as they are at the call, which is why clearing them
    // changes it at once.
    flags->gatesOn = {"convora-ios-datadog-disabled", "convora-ios-disable-sentry-logger"};
    EXPECT_FALSE(vtr::DatadogLogger::shouldEnable());
    EXPECT_FALSE(vtr::SentryLogger::shouldEnable());
    flags->gatesOn.clear();
    EXPECT_TRUE(vtr::DatadogLogger::shouldEnable());
    EXPECT_TRUE(vtr::SentryLogger::shouldEnable());
}

/// A flag service whose every gate is on.
class GatesOnService final : public vtr::FeatureFlagService<vtr::StatsigFeatureFlag> {
public:
    const std::string& id() const override { return name_; }
    const std::string& serviceName() const override { return name_; }
    const std::string& serviceID() const override { return name_; }
    // Loading finishes at once with nothing to fetch, as the answers do not depend on loaded
    // values.
    platform::Awaitable<void> loadFlags() override { co_return; }
    platform::Awaitable<void> forceReloadAllFlags() override { co_return; }
    platform::Awaitable<void> forceReload(std::vector<vtr::StatsigFeatureFlag>) override { co_return; }
    // True for whatever flag is asked, so the gate read in the test below needs no values of its
    // own.
    bool bool_(const vtr::StatsigFeatureFlag&) override { return true; }
    void reset() override {}
    void setUser(const std::optional<vtr::FeatureFlagUser>&) override {}

private:
    // Serves as id, service name and service ID alike. It has to be a member because the getters
    // return references, and it is the text in brackets at the end of the reported evaluation.
    std::string name_ = "gates-on";
};

// Uses no fixture, so the fake flags are not registered. The read goes through the program's own
// DiagnosticsFlags to the flag manager, and the recorder shows which location arrives at the
// loggers.
TEST(DiagnosticsFlagsTest, AGateReadReportsItsCallersSourceLocation) {
    vtr::testhooks::resetLoggingForTesting();
    auto recorder = vtr::testhooks::RecordingLogger::make();
    vtr::Log::setUp({recorder}, {}, {});
    // Replaces the manager below the diagnostics flags, so the path under test, from the gate read
    // to the report, stays real.
    vtr::Container::statsigFeatureFlagManager().registerOverride([] {
        return std::make_shared<vtr::FeatureFlagManager<vtr::StatsigFeatureFlag>>(
            std::make_shared<GatesOnService>());
    });

    // Must stay directly above the gate read: the expected line is this one plus one, and a line
    // put between them breaks the test.
    const auto line = __LINE__ + 1;
    EXPECT_TRUE(vtr::Container::diagnosticsFlags()()->gate("diagnostics_test_gate"));
    std::vector<vtr::testhooks::RecordedTypeCall> reports;
    // The recorder also notes other calls made on the logger type, so the evaluation reports are
    // picked out before they are counted.
    for (const auto& call : recorder->typeCalls())
        if (call.requirement == "setFeatureFlagEvaluated")
            reports.push_back(call);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].detail, "diagnostics_test_gate: true (gates-on)");
    // The location has the shortened form of the path, so the expected value goes through the same
    // function.
    EXPECT_EQ(reports[0].sourceLocation.file, vtr::fileID(__FILE__));
    EXPECT_EQ(reports[0].sourceLocation.line, line);

    // Without a fixture the test has to remove its override and its recorder itself.
    platform::Container::shared().reset();
    vtr::testhooks::resetLoggingForTesting();
}

} // namespace
} // namespace diagnostics::tests

namespace diagnostics::tests {
namespace {

// Compares raw lines and not parsed values, because parsing would hide the order of the keys and
// the escaping that the test is about.
TEST_F(SpoolTest, RemoteLogRecordIsOneLineInKeyOrderWithTheRecordsOwnMembersWinning) {
    namespace logcollection = platform::logcollection;
    auto instance = logcollection::Instance::named("key-order-test");
    // Logs are enabled after this in a step of their own; the records need both.
    instance->initialize({.environment = "test", .service = "svc", .spoolName = "key-order"},
                         logcollection::TrackingConsent::granted);
    instance->enableLogs({});
    // These three are attributes of the instance: "aaa" has no rival, "message" loses to the
    // record's own member, and "mid" loses to the record's attribute.
    instance->addAttribute("aaa", 1);
    instance->addAttribute("message", "a global attribute loses");
    instance->addAttribute("mid", "the record's attribute wins");
    instance->setUserInfo("u1", std::nullopt, {});
    auto logger = instance->makeLogger({.name = "lg"});
    // This is noon UTC on 1 May 2024, seen as "2024-05-01T12:00:00Z" in the lines below.
    const auto date = platform::Date::fromTimeIntervalSince1970(1714564800);
    // The callback fills in the event before it is written. Its "env" still loses to the
    // configured environment, while its "mid" of 2 replaces the instance's text.
    logger->log(logcollection::Level::warn, date, "hello \"x\"", [](logcollection::LogEvent& event) {
        event.attributes["env"] = "an attribute loses";
        event.attributes["mid"] = 2;
        // Given as b before a, to show that nested objects are written in key order too.
        event.attributes["zzz"] = Value(Object{{"b", 1}, {"a", 2}});
        event.error = Value(Object{{"code", 5}});
    });
    instance->flush();
    const auto written = lines("key-order");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(
        written[0],
        R"({"aaa":1,"date":"2024-05-01T12:00:00Z","env":"test","error":{"code":5},"logger":{"name":"lg"},)"
        R"("message":"hello \"x\"","mid":2,"service":"svc","status":"warn","usr":{"id":"u1"},)"
        R"("zzz":{"a":2,"b":1}})");

    // Later changes of the instance reach later records; a logger's own service wins.
    instance->addAttribute("aaa", 3);
    // The first record had "mid" from its own callback, so its absence from the next line shows
    // that the instance's value is gone.
    instance->removeAttribute("mid");
    instance->setUserInfo("u1", "Name", {{"plan", "pro"}});
    auto own = instance->makeLogger({.name = "own", .service = "own-svc"});
    own->log(logcollection::Level::info, date, "second", [](logcollection::LogEvent&) {});
    // An empty user removes the "usr" member. The record before this is not flushed yet, but its
    // line must still name the user "u1": a record takes the user of the moment it is logged.
    instance->setUserInfo(std::nullopt, std::nullopt, {});
    own->log(logcollection::Level::info, date, "third", [](logcollection::LogEvent&) {});
    instance->flush();
    const auto later = lines("key-order");
    // The spool is read from the start, so the first line is counted again and the new ones have
    // index 1 and 2.
    ASSERT_EQ(later.size(), 3u);
    EXPECT_EQ(
        later[1],
        R"({"aaa":3,"date":"2024-05-01T12:00:00Z","env":"test","logger":{"name":"own"},"message":"second",)"
        R"("service":"own-svc","status":"info","usr":{"id":"u1","name":"Name","plan":"pro"}})");
    EXPECT_EQ(later[2], R"({"aaa":3,"date":"2024-05-01T12:00:00Z","env":"test","logger":{"name":"own"},)"
                        R"("message":"third","service":"own-svc","status":"info"})");

    // A user that JSON cannot hold drops the records written meanwhile, counted; the next user
    // writes again.
    instance->setUserInfo("u2", std::nullopt, {{"score", std::nan("")}});
    // The user's score is NaN, which JSON has no way to write, so this record is lost; the count
    // of dropped lines at the end must be exactly this one.
    own->log(logcollection::Level::info, date, "fourth", [](logcollection::LogEvent&) {});
    instance->setUserInfo("u3", std::nullopt, {});
    own->log(logcollection::Level::info, date, "fifth", [](logcollection::LogEvent&) {});
    instance->flush();
    const auto last = lines("key-order");
    // Two records were logged since the last check, but one line was added.
    ASSERT_EQ(last.size(), 4u);
    EXPECT_EQ(last[3], R"({"aaa":3,"date":"2024-05-01T12:00:00Z","env":"test","logger":{"name":"own"},)"
                       R"("message":"fifth","service":"own-svc","status":"info","usr":{"id":"u3"}})");
    EXPECT_EQ(instance->spool()->droppedLineCount(), 1u);
}

TEST_F(SpoolTest, RecordsAreDatedInTheServersTimeThatTheProviderGives) {
    namespace logcollection = platform::logcollection;
    /// Learns the server's time late: the offset arrives after the first record.
    struct LateProvider final : logcollection::ServerDateProvider {
        // Keeps the callback so that the test decides when the offset, in seconds, becomes known.
        std::function<void(double)> update;
        void synchronise(std::function<void(double)> later) override { update = std::move(later); }
    };
    // Held by its own type as well, since the table below has it as the base class, through which
    // update cannot be reached.
    const auto late = std::make_shared<LateProvider>();
    // What the second record's date must be. The device-time provider leaves it alone; the late
    // one adds its 90 seconds, so 12:00:00 becomes 12:01:30.
    const std::pair<std::shared_ptr<logcollection::ServerDateProvider>, std::string> cases[] = {
        {std::make_shared<vtr::DeviceTimeServerDateProvider>(), "2024-05-01T12:00:00Z"},
        {late, "2024-05-01T12:01:30Z"},
    };
    const auto date = platform::Date::fromTimeIntervalSince1970(1714564800);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto spool = "server-date-" + std::to_string(i);
        // The directory in the name gives each run of the test its own instance, not one that
        // already has a provider and its offset.
        auto instance = logcollection::Instance::named(spool + directory.path().string());
        instance->initialize(
            {.environment = "test", .spoolName = spool, .serverDateProvider = cases[i].first},
            logcollection::TrackingConsent::granted);
        instance->enableLogs({});
        auto logger = instance->makeLogger({.name = "lg"});
        logger->log(logcollection::Level::info, date, "before", [](logcollection::LogEvent&) {});
        // The callback must have been handed over by now, as calling an empty std::function
        // throws.
        if (cases[i].first == late)
            late->update(90);
        logger->log(logcollection::Level::info, date, "after", [](logcollection::LogEvent&) {});
        const auto written = records(spool);
        ASSERT_EQ(written.size(), 2u);
        // A record logged before the offset is known keeps the device's time; it is not dated
        // again afterwards.
        EXPECT_EQ(text(written[0], "date"), "2024-05-01T12:00:00Z") << i;
        EXPECT_EQ(text(written[1], "date"), cases[i].second) << i;
    }
}

TEST_F(SpoolTest, PendingConsentSpoolsRecordsThatGoOutOnceGranted) {
    namespace logcollection = platform::logcollection;
    IntakeServer intake;
    auto instance = logcollection::Instance::named("consent-test");
    // The intake and the session are complete from the beginning, so consent is the one thing that
    // holds the upload back.
    logcollection::Configuration configuration{.clientToken = "token-1",
                                               .environment = "test",
                                               .intake = platform::URL::fromString(intake.url("/v1/logs")),
                                               .session = testsupport::sessionTrusting(directory.path()),
                                               .spoolName = "consent"};
    configuration.spool.uploadInterval = {}; // an uploading spool seals each batch as soon as it is written
    instance->initialize(configuration, logcollection::TrackingConsent::pending);
    instance->enableLogs({});
    instance->makeLogger({.name = "lg"})
        ->log(logcollection::Level::info, platform::Date::fromTimeIntervalSince1970(0), "waits",
              [](logcollection::LogEvent&) {});
    instance->flush();
    // With an upload running, the interval of zero would have sealed the batch at once. Finding
    // the line still in the open batch shows that pending consent means no upload.
    EXPECT_EQ(lines("consent").size(), 1u) << "no upload sealed the open batch";

    // The grant alone starts the upload: the test neither calls sendNow() nor logs anything more.
    instance->setTrackingConsent(logcollection::TrackingConsent::granted);
    ASSERT_TRUE(intake.waitForRecords(1));
    EXPECT_EQ(text(intake.records()[0], "message"), "waits");
    EXPECT_EQ(intake.batches()[0].headers.at("X-Ferne-Client-Token"), "token-1");
}

TEST_F(SpoolTest, ARefusalPurgesWhatPendingConsentKeptAndWithdrawalStopsTheUpload) {
    namespace logcollection = platform::logcollection;
    using Consent = logcollection::TrackingConsent;
    IntakeServer intake;
    // A fresh instance: one made by an earlier run of the test has its own consent.
    auto instance = logcollection::Instance::named("refusal-test" + directory.path().string());
    logcollection::Configuration configuration{.environment = "test",
                                               .intake = platform::URL::fromString(intake.url("/v1/logs")),
                                               .session = testsupport::sessionTrusting(directory.path()),
                                               .spoolName = "refusal"};
    // With an hour between uploads, the timer stays out of the test and sendNow() decides when
    // something is sent.
    configuration.spool.uploadInterval = std::chrono::hours(1);
    instance->initialize(configuration, Consent::pending);
    instance->enableLogs({});
    auto logger = instance->makeLogger({.name = "lg"});
    const auto log = [&](std::string_view message) {
        logger->log(logcollection::Level::info, platform::Date::fromTimeIntervalSince1970(0), message,
                    [](logcollection::LogEvent&) {});
    };
    log("kept while pending");
    instance->flush();
    {
        // Another process on the same spool sealed the open batch with its own pending records.
        platform::remotelog::SpoolClient other("refusal");
        // Sealing closes the batch that both share, so the first pending record and this one are
        // now in the batch directory. The record logged afterwards starts a new open batch, and
        // the refusal has to clear both places.
        other.append(Value(Object{{"message", "another process's"}}));
        other.seal();
    }
    log("kept while pending, too");
    ASSERT_EQ(lines("refusal").size(), 1u);
    auto& spool = *instance->spool();
    // A default-made directory_iterator is the end, so the distance is the number of files: the
    // one sealed batch.
    ASSERT_EQ(std::distance(std::filesystem::directory_iterator(spool.batchDirectory()), {}), 1);
    EXPECT_FALSE(spool.hasUpload());

    // The refusal empties the open batch and the sealed one, including what the other client wrote
    // there.
    instance->setTrackingConsent(Consent::notGranted);
    EXPECT_TRUE(lines("refusal").empty());
    EXPECT_TRUE(std::filesystem::is_empty(spool.batchDirectory()));
    EXPECT_FALSE(spool.hasUpload());

    // A grant after a refusal attaches the upload again, and the instance goes on with the same
    // spool.
    instance->setTrackingConsent(Consent::granted);
    EXPECT_TRUE(spool.hasUpload());
    log("after the grant");
    instance->sendNow();
    ASSERT_TRUE(intake.waitForRecords(1));
    // Exactly one record: nothing that was purged may turn up after the grant.
    ASSERT_EQ(intake.records().size(), 1u);
    EXPECT_EQ(text(intake.records()[0], "message"), "after the grant");

    instance->setTrackingConsent(Consent::notGranted); // withdrawn after the grant
    EXPECT_FALSE(spool.hasUpload());
}

TEST_F(SpoolTest, LoggersKeepRecordsFromTheirThresholdWhileLogsAreEnabledAndNotRefused) {
    namespace logcollection = platform::logcollection;
    using logcollection::Level;
    // A fresh instance: one made by an earlier run of the test has its logs enabled.
    auto instance = logcollection::Instance::named("keeping-test" + directory.path().string());
    instance->initialize({.environment = "test", .spoolName = "keeping"},
                         logcollection::TrackingConsent::granted);
    // Two loggers on one instance: this one filters by level, the next one has a sample rate of
    // zero.
    auto logger = instance->makeLogger({.name = "lg", .remoteLogThreshold = Level::info});
    auto sampledOut = instance->makeLogger({.name = "none", .remoteSampleRate = 0});
    const auto log = [](logcollection::Logger& to, Level level, std::string_view message) {
        to.log(level, platform::Date::fromTimeIntervalSince1970(0), message, [](logcollection::LogEvent&) {});
    };
    // The instance is initialized, but without enableLogs() a record is dropped and not held back
    // for later.
    log(*logger, Level::info, "before logs are enabled");
    instance->enableLogs({});
    log(*logger, Level::debug, "below the threshold");
    log(*logger, Level::info, "at the threshold");
    // A rate of zero drops even the highest level; sampling makes no exception for severity.
    log(*sampledOut, Level::critical, "sampled out");
    // Does two things: it clears what the spool holds, and while it lasts new records such as the
    // next one are not kept.
    instance->setTrackingConsent(logcollection::TrackingConsent::notGranted);
    log(*logger, Level::error, "refused");
    // Pending lifts the refusal as far as keeping goes, so the next record is spooled again, and
    // it is the one left of the six logged.
    instance->setTrackingConsent(logcollection::TrackingConsent::pending);
    log(*logger, Level::error, "pending");
    instance->flush();

    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& record : records("keeping"))
        kept.emplace_back(text(record, "message"), text(record, "status"));
    // The refusal removed what was kept before it.
    EXPECT_EQ(kept, (std::vector<std::pair<std::string, std::string>>{{"pending", "error"}}));
}

} // namespace
} // namespace diagnostics::tests
