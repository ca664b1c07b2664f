/*
 * Checks how the vtr classes for crash reports, traces and analytics use the shared crash
 * reporting client: which options they start it with, how they read the last run's crash, and what
 * their spans and events turn into. Most tests use a fixture that points the user directories into
 * a temporary one and resets client, logging and container before or after each test, since these
 * are shared by the whole process. Its start() runs the real set-up and returns the options the
 * client then holds. Rules that need no started client are tested without the fixture.
 */
#include "IntakeServer.h"
#include "SpoolFixture.h"
#include "VTRDiagnosticsRecord/DiagnosticsFlags.h"
#include "VTRLogging/Testing/LogTestHooks.h"
#include "VTRLogging/TraceSpan.h"
#include "VTRSentry/SentryAnalyticsService.h"
#include "VTRSentry/SentryCrashReporter.h"
#include "VTRSentry/SentryTraceEmitter.h"

#include "Platform/CrashReporting/CrashReportingClient.h"
#include "Platform/Foundation/Defaults/UserDefaults.h"

namespace diagnostics::tests {
namespace {

namespace crashreporting = platform::crashreporting;
using platform::coding::Object;
using platform::coding::Value;

// Answers the flag questions with fixed values, so the tests do not depend on flags from
// elsewhere: gates are closed but for the one `analyticsOff` opens, numbers give the caller's
// default, and lists are empty.
class NoFlags final : public vtr::DiagnosticsFlags {
public:
    // May be changed in the middle of a test. The container hands out this same object, so the
    // next question already sees the new value.
    bool analyticsOff = false;
    bool gate(const std::string& name, vtr::LogCallSite) override {
        return analyticsOff && name == "convora-ios-disable-sentry-analytics";
    }
    double number(vtr::StaticString, const std::string&, double defaultValue, vtr::LogCallSite) override {
        return defaultValue;
    }
    std::vector<std::string> strings(vtr::StaticString, const std::string&, vtr::LogCallSite) override {
        return {};
    }
};

/// The crash reporter started as the broker starts it, in the test's own user directories.
class CrashReporterTest : public SpoolTest {
protected:
    void SetUp() override {
        // The base fixture comes first here and last in TearDown. The configuration and data
        // directories are moved before anything is stored, so the defaults the tests write stay
        // out of those of the person running them.
        SpoolTest::SetUp();
        ::setenv("XDG_CONFIG_HOME", (directory / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (directory / "data").c_str(), 1);
        // The lambda copies the shared pointer, not the object, so a change a test makes through
        // `flags` reaches the code that asks the container.
        vtr::Container::diagnosticsFlags().registerOverride([flags = flags] { return flags; });
        vtr::testhooks::resetLoggingForTesting();
        crashreporting::CrashReportingClient::shared().resetForTesting();
    }
    // The client is stopped before the container is emptied, and the base fixture ends last, so
    // nothing is still running on the flags or the directories when they go.
    void TearDown() override {
        crashreporting::CrashReportingClient::shared().resetForTesting();
        vtr::testhooks::resetLoggingForTesting();
        platform::Container::shared().reset();
        SpoolTest::TearDown();
    }
    // The reporter is a temporary and the crash callback does nothing: what counts is the state
    // left in the shared client. The client must not be running when this is called, as it refuses
    // a second start.
    crashreporting::Options start() {
        vtr::SentryCrashReporter().setUp([](std::optional<vtr::Crash>) {});
        return crashreporting::CrashReportingClient::shared().options();
    }
    std::shared_ptr<NoFlags> flags = std::make_shared<NoFlags>();
};

// The stored configuration counts as a whole or not at all. With rate 0, or with a key missing
// even though the rate is 0.5, no rate is set and the switches keep their value of true; only a
// complete configuration with a rate above 0 is applied.
TEST_F(CrashReporterTest, TracingOptionsComeFromTheStoredConfigurationOnlyAboveRateZero) {
    struct Case {
        std::string name;
        std::optional<std::string> stored;
        // Empty when tracing is to stay off, which is not the same as a rate of 0: the case with a
        // stored rate of 0 also expects no value here.
        std::optional<double> rate;
        bool switches;
    } cases[] = {
        {"rate 0.5, switches off",
         R"({"sampleRate":0.5,"enableAutoPerformanceTracing":false,"enableNetworkTracking":false,)"
         R"("enableFileIOTracing":false,"enableDataSwizzling":false,"enableFileManagerSwizzling":false,)"
         R"("enableCoreDataTracing":false,"enableUIViewControllerTracing":false,"enableUserInteractionTracing":false,)"
         R"("enableTimeToFullDisplayTracing":false,"enablePreWarmedAppStartTracing":false,"enableViewTracing":false})",
         0.5, false},
        {"rate 0, switches off",
         R"({"sampleRate":0,"enableAutoPerformanceTracing":false,"enableNetworkTracking":false,)"
         R"("enableFileIOTracing":false,"enableDataSwizzling":false,"enableFileManagerSwizzling":false,)"
         R"("enableCoreDataTracing":false,"enableUIViewControllerTracing":false,"enableUserInteractionTracing":false,)"
         R"("enableTimeToFullDisplayTracing":false,"enablePreWarmedAppStartTracing":false,"enableViewTracing":false})",
         std::nullopt, true},
        {"a key missing", R"({"sampleRate":0.5})", std::nullopt, true},
        {"nothing stored", std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        auto defaults = platform::UserDefaults::standard();
        // The cases share one set of defaults, so a case without a configuration has to remove the
        // text the case before it stored.
        if (c.stored)
            defaults.set(platform::PropertyListValue(*c.stored), "sentryTracingConfiguration");
        else
            defaults.removeObjectForKey("sentryTracingConfiguration");
        // Without the reset the client would still run with the options of the previous case and
        // refuse the new start.
        crashreporting::CrashReportingClient::shared().resetForTesting();
        const auto options = start();
        EXPECT_EQ(options.tracesSampleRate, c.rate) << c.name;
        for (const bool applied :
             {options.enableAutoPerformanceTracing, options.enableNetworkTracking,
              options.enableFileIOTracing, options.enableDataSwizzling, options.enableCoreDataTracing})
            EXPECT_EQ(applied, c.switches) << c.name;
        // Stays false in every case, also where the other switches are true, and is therefore
        // checked apart from the loop.
        EXPECT_FALSE(options.enableFileManagerSwizzling) << c.name;
        // The emitter is to be enabled exactly when a rate was taken over, so it follows the rate
        // and not the mere presence of a stored configuration.
        EXPECT_EQ(vtr::SentryTraceEmitter::shouldEnable(), c.rate.has_value()) << c.name;
    }
}

TEST_F(CrashReporterTest, StartOptionsAndTheNavigationFilter) {
    auto defaults = platform::UserDefaults::standard();
    // Has to be stored before start(), which reads it during set-up. Only MetricKit itself follows
    // this value; the raw payload option stays false.
    defaults.set(platform::PropertyListValue(true), "sentryEnableMetricKit");
    const auto options = start();
    EXPECT_FALSE(options.enableCaptureFailedRequests);
    EXPECT_TRUE(options.enableMetricKit);
    EXPECT_FALSE(options.enableMetricKitRawPayload);
    EXPECT_EQ(options.environment, "production-macos");
    EXPECT_FALSE(options.enableAppHangTracking);
    EXPECT_EQ(options.appHangTimeoutInterval, 10);
    EXPECT_TRUE(options.enableUncaughtExceptionReporting);
    // Only part of the path is checked, because what comes before it differs with the temporary
    // directory of each run.
    EXPECT_TRUE(options.cacheDirectoryPath.find("/io.sentry") != std::string::npos)
        << options.cacheDirectoryPath;
    // The filter compares the type exactly: "navigation" is dropped, while "Navigation" with a
    // capital letter, another type and a breadcrumb without a type are kept.
    for (const auto& [type, kept] : std::vector<std::pair<std::optional<std::string>, bool>>{
             {"navigation", false}, {"Navigation", true}, {"http", true}, {std::nullopt, true}})
        EXPECT_EQ(options.beforeBreadcrumb(crashreporting::Breadcrumb{.type = type}).has_value(), kept)
            << type.value_or("none");
}

TEST(SentryCrashReporterRules, DSNEnvironmentAndCrashOfTheLastRun) {
    ::setenv("FERNE_CRASH_DSN_CONVORA", "https://a@intake.invalid/1", 1);
    ::setenv("FERNE_CRASH_DSN_FERNE", "https://b@intake.invalid/2", 1);
    ::setenv("FERNE_CRASH_DSN_FERNE_INSTALLER", "https://c@intake.invalid/3", 1);
    using vtr::BuildInfo;
    // Despite its name this is the widgets extension. It serves as a process that is not the
    // installer.
    const auto browser =
        BuildInfo::Process::extension(BuildInfo::Application::ferne, BuildInfo::Extension::widgets);
    const auto installer =
        BuildInfo::Process::extension(BuildInfo::Application::ferne, BuildInfo::Extension::installer);
    EXPECT_EQ(vtr::sentryDSN(BuildInfo::Application::convora, browser), "https://a@intake.invalid/1");
    EXPECT_EQ(vtr::sentryDSN(BuildInfo::Application::ferne, browser), "https://b@intake.invalid/2");
    // The installer's DSN needs the application ferne and the installer process together. With an
    // unknown application the same process gets the first DSN, as the next line shows.
    EXPECT_EQ(vtr::sentryDSN(BuildInfo::Application::ferne, installer), "https://c@intake.invalid/3");
    EXPECT_EQ(vtr::sentryDSN(BuildInfo::Application::unknown, installer), "https://a@intake.invalid/1");
    for (const char* variable :
         {"FERNE_CRASH_DSN_CONVORA", "FERNE_CRASH_DSN_FERNE", "FERNE_CRASH_DSN_FERNE_INSTALLER"})
        ::unsetenv(variable);

    for (const auto& [platform, environment] :
         {std::pair{BuildInfo::Platform::macOS, "production-macos"},
          std::pair{BuildInfo::Platform::iOS, "production-ios"},
          std::pair{BuildInfo::Platform::watchOS, "production-watchos"},
          std::pair{BuildInfo::Platform::visionOS, "production-visionos"},
          std::pair{BuildInfo::Platform::windows, "production-windows"}})
        EXPECT_EQ(vtr::sentryEnvironment(platform), environment);

    const auto date = platform::Date::fromTimeIntervalSince1970(1'700'000'000);
    const crashreporting::Event complete{
        .timestamp = date, .exceptions = {{"SIGSEGV", "Segmentation fault"}}, .releaseName = "r@1"};
    using Status = crashreporting::LastRunStatus;
    // A crash is built only from a crashed status and an event with a time, an exception and a
    // release. The exception's type and value become the second and third part of the result.
    EXPECT_EQ(vtr::crashFromLastRun(Status::didCrash, complete),
              (vtr::Crash{date, "SIGSEGV", "Segmentation fault", "r@1"}));
    // Three copies of the complete event, each lacking one part. Each must give no crash at all
    // instead of one with a gap.
    auto noRelease = complete;
    noRelease.releaseName.reset();
    auto noException = complete;
    noException.exceptions.clear();
    auto noTime = complete;
    noTime.timestamp.reset();
    for (const auto& event : {noRelease, noException, noTime})
        EXPECT_EQ(vtr::crashFromLastRun(Status::didCrash, event), std::nullopt);
    // The status decides first: a complete event does not make a crash of a run that did not
    // crash, and a crashed status without an event is not enough either.
    EXPECT_EQ(vtr::crashFromLastRun(Status::didNotCrash, complete), std::nullopt);
    EXPECT_EQ(vtr::crashFromLastRun(Status::didCrash, std::nullopt), std::nullopt);
}

// An accepted DSN is taken apart: the key leaves the address, host and port stay, and the project
// moves into the path, so ":8443/42" becomes ":8443/v1/projects/42/events". The scheme may be in
// capitals. The project must be a single path segment, which is why "/4/2" is refused.
TEST(CrashReportingDSN, OnlyAnHTTPSDSNWithKeyHostAndProjectIsAccepted) {
    struct Case {
        std::string dsn;
        std::optional<std::string> events; // with the key, or nothing for a refused DSN
        std::string key;
    } cases[] = {
        {"https://key-1@intake.example:8443/42", "https://intake.example:8443/v1/projects/42/events",
         "key-1"},
        {"HTTPS://key-2@intake.example/7", "https://intake.example/v1/projects/7/events", "key-2"},
        {"http://key-1@intake.example/42", std::nullopt, ""}, // the key and events in the clear
        {"ftp://key-1@intake.example/42", std::nullopt, ""},
        {"https://intake.example/42", std::nullopt, ""}, // no public key
        {"https://@intake.example/42", std::nullopt, ""},
        {"https://key-1@/42", std::nullopt, ""},
        {"https://key-1@intake.example/", std::nullopt, ""},
        {"https://key-1@intake.example/4/2", std::nullopt, ""},
        {"intake.example/42", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto dsn = crashreporting::DSN::parse(c.dsn);
        // Stops the test when the two disagree, since the lines below read the expected address as
        // soon as a DSN was parsed.
        ASSERT_EQ(dsn.has_value(), c.events.has_value()) << c.dsn;
        if (dsn) {
            EXPECT_EQ(dsn->eventsURL.absoluteString(), *c.events) << c.dsn;
            EXPECT_EQ(dsn->publicKey, c.key) << c.dsn;
        }
    }
}

// Writes the marker by hand in place of a real crash, which makes the "startup" field the only
// difference between the two rounds.
TEST_F(CrashReporterTest, APreviousRunCrashedWhenItsCrashIsKnownAtStartOrLater) {
    auto& client = crashreporting::CrashReportingClient::shared();
    // Each call stands for a new run of the program: the reset forgets the run before, and the
    // start looks into the cache again.
    const auto startAt = [&](const std::filesystem::path& cache) {
        client.resetForTesting();
        client.start([&](crashreporting::Options& options) { options.cacheDirectoryPath = cache.string(); });
    };
    for (const bool atStartUp : {false, true}) {
        const auto cache = directory / (atStartUp ? "at-start-up" : "later");
        // No client has used this cache yet, so the directory must be made before the marker can
        // be written into it.
        std::filesystem::create_directories(cache);
        testsupport::writeFile(cache / crashreporting::CrashReportingClient::crashMarkerName,
                               std::string(R"({"startup":)") + (atStartUp ? "true" : "false") +
                                   R"(,"timestamp":1700000000,"release":"r@1",)"
                                   R"("exception":{"type":"SIGSEGV","value":"Segmentation fault"}})");
        startAt(cache);
        // Both rounds must answer yes, while detectedStartUpCrash() is true only for the marker
        // that says so. The reporter is a new object each time, so the answer has to come from the
        // shared client.
        EXPECT_TRUE(vtr::SentryCrashReporter().previousRunCrashed()) << atStartUp;
        EXPECT_EQ(client.detectedStartUpCrash(), atStartUp);
        startAt(cache); // the marker was claimed by the start before
        EXPECT_FALSE(vtr::SentryCrashReporter().previousRunCrashed()) << atStartUp;
    }
}

TEST_F(CrashReporterTest, EventsGoToTheProjectIntakeOfTheDSNWithItsKey) {
    IntakeServer intake;
    auto dsn = intake.url("/42");
    dsn.insert(std::string("https://").size(), "key-1@");
    auto& client = crashreporting::CrashReportingClient::shared();
    client.start([&](crashreporting::Options& options) {
        options.dsn = dsn;
        options.session = testsupport::sessionTrusting(directory.path());
        options.cacheDirectoryPath = (directory / "cache").string();
    });
    client.capture(crashreporting::Event{.message = "sent"});
    client.flush();

    ASSERT_TRUE(intake.waitForRecords(1)); // the open batch is sealed for the upload after a while
    const auto batches = intake.batches();
    // The project number of the DSN has moved into the path, and the key is sent as a header, not
    // as part of the address.
    EXPECT_EQ(batches[0].path, "/v1/projects/42/events");
    EXPECT_EQ(batches[0].headers.at("X-Ferne-Client-Key"), "key-1");
    EXPECT_EQ(text(batches[0].records.at(0), "message"), "sent");
}

// Name and key differ on purpose in their spelling, so the breadcrumb message below shows that the
// name is the one used.
struct TestEvent final : vtr::AnalyticsEvent {
    std::string name() const override { return "Opened Sidebar"; }
    std::string key() const override { return "opened_sidebar"; }
    bool reservedFlag() const override { return false; }
    bool isExcludedFromStatsig() const override { return false; }
};

// Begins with an emitter made before the client is started and goes on using the same one
// afterwards, so the emitter has to look at the client's state at each beginTrace() and not once
// when it is built.
TEST_F(CrashReporterTest, TracesAndAnalyticsEventsReachTheClient) {
    vtr::SentryTraceEmitter emitter("traces");
    EXPECT_NE(std::dynamic_pointer_cast<vtr::NoOpSpanToken>(emitter.beginTrace(std::nullopt, "t", {"op"})),
              nullptr)
        << "before the start";
    start();
    const std::pair<vtr::TraceSpanResult, std::string> statuses[] = {
        {vtr::TraceSpanResult::completed, "ok"},
        {vtr::TraceSpanResult::errored, "internal_error"},
        {vtr::TraceSpanResult::cancelled, "cancelled"},
        {vtr::TraceSpanResult::abandoned, "aborted"}};
    for (const auto& [result, status] : statuses)
        EXPECT_EQ(vtr::SentryTraceSpan::status(result), status);
    // Both traces get this same identifier, so their transactions must share the trace id and
    // still have span ids of their own.
    const platform::UUID trace;
    auto first = emitter.beginTrace(trace, "first", {"op"});
    EXPECT_EQ(std::dynamic_pointer_cast<vtr::NoOpSpanToken>(first), nullptr);
    // Must be read before the next beginTrace(), because the client then binds the newer
    // transaction in place of this one.
    const auto firstSpan = crashreporting::CrashReportingClient::shared().boundTransaction();
    emitter.beginTrace(trace, "second", {"op"});
    const auto secondSpan = crashreporting::CrashReportingClient::shared().boundTransaction();
    EXPECT_EQ(firstSpan->traceId(), secondSpan->traceId());
    EXPECT_NE(firstSpan->spanId(), secondSpan->spanId());
    EXPECT_EQ(firstSpan->origin(), "traces");
    // Data without a value is skipped, not stored as an empty text: only "present" is in the map
    // afterwards.
    first->setData(std::nullopt, "absent");
    first->setData("v", "present");
    EXPECT_EQ(firstSpan->data(), (std::map<std::string, std::string>{{"present", "v"}}));
    first->end(vtr::TraceSpanResult::abandoned);
    EXPECT_EQ(firstSpan->status(), "aborted");

    const auto service = vtr::SentryAnalyticsService::make();
    ASSERT_NE(service, nullptr);
    const TestEvent event;
    // The number 2.5 is written as the text "2.5" under "_value", but an attribute of that name
    // wins, so the first event keeps "mine". The second has no attributes and shows the number;
    // the third passes no number and holds only its own attribute.
    service->track(event, 2.5, std::nullopt, std::nullopt, vtr::Attributes{{"_value", "mine"}}, {});
    service->track(event, 2.5, std::nullopt, std::nullopt, std::nullopt, {});
    service->track(event, std::nullopt, std::nullopt, vtr::Attributes{{"screen", "home"}}, {});
    const auto crumbs = crashreporting::CrashReportingClient::shared().breadcrumbs();
    // Exactly three, one for each tracked event: the traces begun above leave no breadcrumbs.
    ASSERT_EQ(crumbs.size(), 3u);
    EXPECT_EQ(text(crumbs[0], "category"), "analytics_event");
    EXPECT_EQ(text(crumbs[0], "message"), "Opened Sidebar");
    EXPECT_EQ(*crumbs[0].asObject().find("data"), Value(Object{{"_value", "mine"}}));
    EXPECT_EQ(*crumbs[1].asObject().find("data"), Value(Object{{"_value", "2.5"}}));
    EXPECT_EQ(*crumbs[2].asObject().find("data"), Value(Object{{"screen", "home"}}));
    // The service made above is not affected; the gate is asked when a service is made, and an
    // open gate gives a null pointer instead of a service.
    flags->analyticsOff = true;
    EXPECT_EQ(vtr::SentryAnalyticsService::make(), nullptr);
}

} // namespace
} // namespace diagnostics::tests
