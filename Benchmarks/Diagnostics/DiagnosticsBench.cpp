// The cost of one record like those the broker writes for every relayed message, on the thread that
// writes it, through the diagnostics back-ends the broker sets up (local log, remote log, crash
// breadcrumbs), against the same set-up with the remote back-ends off by their gates. The spools'
// writer runs beside the loop as in the broker; "CPU" is the writing thread's own time, "Time" the
// wall time per record, which on one core (`taskset -c N`) includes the writer's share.

#include "AppGroupSharedData/AppGroupSharedData.h"
#include "VTRDatadog/DatadogLogger.h"
#include "VTRDiagnosticsRecord/DiagnosticsFlags.h"
#include "VTRLogging/Log.h"
#include "VTRLogging/OSLogger.h"
#include "VTRLogging/Testing/LogTestHooks.h"
#include "VTRSentry/SentryCrashReporter.h"
#include "VTRSentry/SentryLogger.h"

#include "Platform/Container/Container.h"
#include "Platform/CrashReporting/CrashReportingClient.h"
#include "Platform/Foundation/Defaults/UserDefaults.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/RemoteLog/SpoolClient.h"
#include "Platform/Security/Keychain.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

/// The gates of a broker whose diagnostics are on or off; every other read answers its default.
class BenchFlags final : public vtr::DiagnosticsFlags {
public:
    explicit BenchFlags(bool diagnosticsOn) {
        if (!diagnosticsOn)
            gatesOn = {"convora-ios-datadog-disabled", "convora-ios-disable-sentry-logger"};
    }
    bool gate(const std::string& name, vtr::LogCallSite) override { return gatesOn.contains(name); }
    double number(vtr::StaticString, const std::string&, double defaultValue, vtr::LogCallSite) override {
        return defaultValue;
    }
    std::vector<std::string> strings(vtr::StaticString, const std::string&, vtr::LogCallSite) override {
        return {};
    }

private:
    std::set<std::string> gatesOn;
};

/// A fresh temporary directory for the spools and the user directories, removed at the end.
class Sandbox {
public:
    Sandbox() {
        std::string pattern = (std::filesystem::temp_directory_path() / "diagnostics-bench-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
        ::setenv("FERNE_SPOOL_DIR", (path_ / "spool").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (path_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (path_ / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (path_ / "cache").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (path_ / "state").c_str(), 1);
        for (const char* setting :
             {"FERNE_LOG_INTAKE_URL", "FERNE_LOG_CLIENT_TOKEN_FERNE", "FERNE_LOG_CLIENT_TOKEN_CONVORA",
              "FERNE_CRASH_DSN_CONVORA", "FERNE_CRASH_DSN_FERNE", "FERNE_CRASH_DSN_FERNE_INSTALLER"})
            ::unsetenv(setting);
    }
    ~Sandbox() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }

private:
    std::filesystem::path path_;
};

/// The broker's diagnostics set-up with its gates as given.
void setUpDiagnostics(bool on) {
    auto flags = std::make_shared<BenchFlags>(on);
    vtr::Container::diagnosticsFlags().registerOverride([flags] { return flags; });
    vtr::Container::appGroupSharedData().registerOverride([] {
        return std::make_shared<vtr::AppGroupSharedData>(vtr::AppGroupSharedData::Environment{
            std::make_shared<platform::security::InMemoryKeychainStorage>(),
            platform::UserDefaults::standard(), "com.veltra.ferne"});
    });
    vtr::testhooks::resetLoggingForTesting();
    platform::crashreporting::CrashReportingClient::shared().resetForTesting();
    vtr::SentryLogger::resetForTesting();
    vtr::SentryCrashReporter().setUp([](std::optional<vtr::Crash>) {});
    vtr::Log::setUp({vtr::loggerType<vtr::OSLogger>(), vtr::loggerType<vtr::DatadogLogger>(),
                     vtr::loggerType<vtr::SentryLogger>()},
                    {}, {});
}

void tearDownDiagnostics() {
    platform::remotelog::SpoolClient::flushAll();
    vtr::testhooks::resetLoggingForTesting();
    platform::crashreporting::CrashReportingClient::shared().resetForTesting();
    platform::Container::shared().reset();
}

/// Arg 1: diagnostics on; 0: off by their gates.
void BM_RelayRecord(benchmark::State& state) {
    Sandbox sandbox;
    setUpDiagnostics(state.range(0) != 0);
    vtr::Log log("VeskXPCHelper");
    const auto requestID = platform::UUID().uuidString();
    for (auto _ : state)
        log.notice("Received VeskXPC request type=echo requestID=" + requestID);
    state.SetLabel(state.range(0) != 0 ? "diagnostics on" : "diagnostics off");
    tearDownDiagnostics();
}

} // namespace

/// `--records=N` runs each case for exactly N records (for an instruction count, say) instead of
/// timing them.
int main(int argc, char** argv) {
    std::int64_t records = 0;
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with("--records="))
            records = std::stoll(std::string(argument.substr(10)));
        else
            arguments.push_back(argv[i]);
    }
    auto* relayRecord = benchmark::RegisterBenchmark("BM_RelayRecord", BM_RelayRecord)->Arg(0)->Arg(1);
    if (records > 0)
        relayRecord->Iterations(records);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
