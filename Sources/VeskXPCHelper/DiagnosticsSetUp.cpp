#include "VeskXPCHelper/DiagnosticsSetUp.h"

#include "APIClient/Pinning/CertificatePinningURLSession.h"
#include "VTRDatadog/DatadogLogger.h"
#include "VTRLogging/OSLogger.h"
#include "VTRSentry/SentryCrashReporter.h"
#include "VTRSentry/SentryLogger.h"
#include "VTRStatsig/StatsigService.h"
#include "VeskXPCHelper/HelperLogs.h"

#include "Platform/CrashReporting/CrashReportingClient.h"
#include "Platform/RemoteLog/SpoolClient.h"

namespace vtr {

void setUpBrokerDiagnostics() {
    // The flag service takes its session only before it starts, which is on its first read.
    Container::statsigService()()->useURLSession(certificatePinningURLSession());
    SentryCrashReporter().setUp([](std::optional<Crash>) {});
    Log::setUp({loggerType<OSLogger>(), loggerType<DatadogLogger>(), loggerType<SentryLogger>()}, {}, {});
    helperOSLogger().log("XPCService loggers setup");
}

void flushBrokerDiagnostics() {
    // Events first reach the crash-reporting client's worker, then its spool.
    platform::crashreporting::CrashReportingClient::shared().flush();
    platform::remotelog::SpoolClient::flushAll();
}

} // namespace vtr
