#pragma once

#include "BuildInfo/BuildInfo.h"
#include "Settings/JSONSetting.h"
#include "Settings/SettingKey.h"
#include "VTRCrashReporting/CrashReporter.h"

#include "Platform/Coding/Codable.h"
#include "Platform/CrashReporting/CrashReportingClient.h"

#include <optional>
#include <string>

namespace vtr {

/// How the crash-reporting client traces, stored as JSON text in the setting
/// "sentryTracingConfiguration"; decoding needs every key. Only `sampleRate` and the first six
/// switches are applied; the other five are kept in the text and change nothing here.
struct SentryTracingConfiguration {
    double sampleRate = 0;
    bool enableAutoPerformanceTracing = true;
    bool enableNetworkTracking = true;
    bool enableFileIOTracing = true;
    bool enableDataSwizzling = true;
    bool enableFileManagerSwizzling = false;
    bool enableCoreDataTracing = true;
    bool enableUIViewControllerTracing = false;
    bool enableUserInteractionTracing = true;
    bool enableTimeToFullDisplayTracing = false;
    bool enablePreWarmedAppStartTracing = true;
    bool enableViewTracing = true;

    static auto codingFields() {
        using platform::coding::field;
        using T = SentryTracingConfiguration;
        return platform::coding::fields(
            field("sampleRate", &T::sampleRate),
            field("enableAutoPerformanceTracing", &T::enableAutoPerformanceTracing),
            field("enableNetworkTracking", &T::enableNetworkTracking),
            field("enableFileIOTracing", &T::enableFileIOTracing),
            field("enableDataSwizzling", &T::enableDataSwizzling),
            field("enableFileManagerSwizzling", &T::enableFileManagerSwizzling),
            field("enableCoreDataTracing", &T::enableCoreDataTracing),
            field("enableUIViewControllerTracing", &T::enableUIViewControllerTracing),
            field("enableUserInteractionTracing", &T::enableUserInteractionTracing),
            field("enableTimeToFullDisplayTracing", &T::enableTimeToFullDisplayTracing),
            field("enablePreWarmedAppStartTracing", &T::enablePreWarmedAppStartTracing),
            field("enableViewTracing", &T::enableViewTracing));
    }
    friend bool operator==(const SentryTracingConfiguration&, const SentryTracingConfiguration&) = default;
};

/// The settings the crash reporter reads at start-up, in the standard user defaults.
SettingKey<JSONSetting<SentryTracingConfiguration>> sentryTracingConfigurationKey();
SettingKey<bool> sentryEnableMetricKitKey();
SettingKey<bool> sentryEnableMetricKitRawPayloadKey();

/// The DSN for the running application: the chat application's, the browser installer's or the
/// browser's (deployment settings, `DiagnosticsSettings.h`); nothing when that setting is unset. An
/// unknown application is reported as an assertion failure on the "sentry" log and takes the chat
/// application's.
std::optional<std::string> sentryDSN(BuildInfo::Application application = BuildInfo::application(),
                                     const BuildInfo::Process& process = BuildInfo::process());

/// "production-<platform>" in lower case: "production-macos" for this build.
std::string sentryEnvironment(BuildInfo::Platform platform = BuildInfo::platform);

/// The previous run's crash from the client's last-run report: only for a crash whose event has a
/// time stamp, a first exception and a release name.
std::optional<Crash> crashFromLastRun(platform::crashreporting::LastRunStatus status,
                                      const std::optional<platform::crashreporting::Event>& event);

/// The program's crash reporter over the crash-reporting client (`CrashReportingClient`).
class SentryCrashReporter final : public CrashReporter {
public:
    SentryCrashReporter() = default;

    /// The client saw a crash in the previous run's start-up, or the previous run crashed.
    bool previousRunCrashed() const override;
    /// Starts the client (once per process) with the program's options: the DSN, no failed-request
    /// capture, breadcrumbs of type "navigation" dropped, the last-run callback, the MetricKit
    /// settings, the environment, no app-hang tracking (timeout 10 s), tracing from the tracing
    /// setting when its rate is above 0, uncaught exceptions reported, the cache in "io.sentry" of
    /// the application-support folder. `handleLastCrash` runs once, before this returns, with the
    /// previous run's crash or nothing.
    void setUp(HandleLastCrash handleLastCrash) override;
    /// Captures the exception as an error event.
    void report(const std::exception_ptr& exception) override;
};

} // namespace vtr
