/*
 * Turns build information, stored settings and the client's last-run report into one start of the
 * shared crash-reporting client, and later hands exceptions to it. `setUp` reads the DSN, the
 * environment and the switches while its options callback runs, so a setting changed afterwards is
 * not picked up by this code. The last-run report passes through `crashFromLastRun` before the
 * caller's handler sees it. The crash state itself stays in the shared client; the reporter object
 * holds none.
 */
#include "VTRSentry/SentryCrashReporter.h"

#include "APIClient/Pinning/CertificatePinningURLSession.h"
#include "FoundationToolbelt/ConvoraDefaults.h"
#include "VTRDiagnosticsRecord/DiagnosticsSettings.h"
#include "VTRDiagnosticsRecord/SpoolDropReports.h"
#include "VTRLogging/Log.h"

#include "Platform/Foundation/Defaults/UserDefaults.h"

#include <cctype>

namespace vtr {

namespace crashreporting = platform::crashreporting;

namespace {

const Log& sentryLog() {
    static const Log log("sentry");
    return log;
}

} // namespace

SettingKey<JSONSetting<SentryTracingConfiguration>> sentryTracingConfigurationKey() {
    return {"sentryTracingConfiguration",
            JSONSetting<SentryTracingConfiguration>{SentryTracingConfiguration()},
            platform::UserDefaults::standard()};
}

SettingKey<bool> sentryEnableMetricKitKey() {
    return {"sentryEnableMetricKit", false, platform::UserDefaults::standard()};
}

SettingKey<bool> sentryEnableMetricKitRawPayloadKey() {
    return {"sentryEnableMetricKitRawPayload", false, platform::UserDefaults::standard()};
}

std::optional<std::string> sentryDSN(BuildInfo::Application application, const BuildInfo::Process& process) {
    switch (application) {
    case BuildInfo::Application::convora:
        return diagnosticsSetting("FERNE_CRASH_DSN_CONVORA");
    case BuildInfo::Application::ferne:
        // The extension kind is asked for only once the main app is ruled out; any other extension
        // falls through to the browser's DSN below.
        if (!process.isMainApp() && process.extensionKind() == BuildInfo::Extension::installer)
            return diagnosticsSetting("FERNE_CRASH_DSN_FERNE_INSTALLER");
        return diagnosticsSetting("FERNE_CRASH_DSN_FERNE");
    case BuildInfo::Application::unknown:
        break;
    }
    sentryLog().assertionFailure("Unable to determine application", {}, false,
                                 LogCallSite(SourceLocation{__FILE__, __LINE__, "sentryDSN"}));
    return diagnosticsSetting("FERNE_CRASH_DSN_CONVORA");
}

std::string sentryEnvironment(BuildInfo::Platform platform) {
    std::string name = "Production-";
    switch (platform) {
    case BuildInfo::Platform::iOS:
        name += "iOS";
        break;
    case BuildInfo::Platform::macOS:
        name += "macOS";
        break;
    case BuildInfo::Platform::watchOS:
        name += "watchOS";
        break;
    case BuildInfo::Platform::visionOS:
        name += "visionOS";
        break;
    // A platform not named above ends up as "production-windows" after the lowering below.
    default:
        name += "Windows";
        break;
    }
    // `tolower` is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the cast to unsigned char first.
    for (auto& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

std::optional<Crash> crashFromLastRun(crashreporting::LastRunStatus status,
                                      const std::optional<crashreporting::Event>& event) {
    // Each test on the event guards a dereference below: the time stamp, `front()` of the
    // exceptions and the release name. A crash whose event lacks one of them gives nothing, just
    // as a run without a crash does, so the bare fact of a crash has to come from
    // `previousRunCrashed`.
    if (status != crashreporting::LastRunStatus::didCrash || !event || !event->timestamp ||
        event->exceptions.empty() || !event->releaseName)
        return std::nullopt;
    const auto& first = event->exceptions.front();
    return Crash{*event->timestamp, first.type, first.value, *event->releaseName};
}

bool SentryCrashReporter::previousRunCrashed() const {
    const auto& client = crashreporting::CrashReportingClient::shared();
    // Start-up detection counts by itself, even when the last-run status is something other than
    // `didCrash`.
    return client.detectedStartUpCrash() || client.lastRunStatus() == crashreporting::LastRunStatus::didCrash;
}

void SentryCrashReporter::setUp(HandleLastCrash handleLastCrash) {
    crashreporting::CrashReportingClient::shared().start([&](crashreporting::Options& options) {
        options.dsn = sentryDSN();
        options.enableCaptureFailedRequests = false;
        options.beforeBreadcrumb =
            [](crashreporting::Breadcrumb breadcrumb) -> std::optional<crashreporting::Breadcrumb> {
            if (breadcrumb.type == "navigation")
                return std::nullopt;
            return std::optional<crashreporting::Breadcrumb>(std::move(breadcrumb));
        };
        // The handler is copied into the callback because the callback is stored in the options
        // and must not depend on a reference to this call's parameter. An empty handler is
        // skipped.
        options.onLastRunStatusDetermined =
            [handleLastCrash](crashreporting::LastRunStatus status,
                              const std::optional<crashreporting::Event>& event) {
                if (handleLastCrash)
                    handleLastCrash(crashFromLastRun(status, event));
            };
        options.enableMetricKit = sentryEnableMetricKitKey().binding.get();
        options.enableMetricKitRawPayload = sentryEnableMetricKitRawPayloadKey().binding.get();
        options.environment = sentryEnvironment();
        options.enableAppHangTracking = false;
        // The setting is read once, so the rate that is tested is also the rate applied. At the
        // default rate of 0 the whole block is skipped and the options keep the values they came
        // with, whatever the stored switches say.
        if (const auto tracing = sentryTracingConfigurationKey().binding.get().value;
            tracing.sampleRate > 0) {
            options.tracesSampleRate = tracing.sampleRate;
            options.enableAutoPerformanceTracing = tracing.enableAutoPerformanceTracing;
            options.enableNetworkTracking = tracing.enableNetworkTracking;
            options.enableFileIOTracing = tracing.enableFileIOTracing;
            options.enableDataSwizzling = tracing.enableDataSwizzling;
            options.enableFileManagerSwizzling = tracing.enableFileManagerSwizzling;
            options.enableCoreDataTracing = tracing.enableCoreDataTracing;
        }
        options.appHangTimeoutInterval = 10;
        options.enableUncaughtExceptionReporting = true;
        options.cacheDirectoryPath =
            convoraApplicationSupportURL().appendingPathComponent("io.sentry", true).path();
        options.session = certificatePinningURLSession();
    });
    // The spool is asked for after `start` has run; when the client has none, no drop reporting is
    // set up.
    if (auto* spool = crashreporting::CrashReportingClient::shared().spool())
        reportSpoolDrops(*spool, sentryLog());
}

void SentryCrashReporter::report(const std::exception_ptr& exception) {
    crashreporting::CrashReportingClient::shared().capture(exception);
}

} // namespace vtr
