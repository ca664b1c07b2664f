#include "VTRCrashReporting/CrashObservers.h"

#include "Platform/Concurrency/MainQueue.h"

namespace vtr {

void CrashSignalObserver::handleLastCrash(const std::optional<Crash>& crash) {
    if (crash)
        crashed.send(true);
}

void LogCrashObserver::handleLastCrash(const std::optional<Crash>& crash) {
    if (!crash)
        return;
    platform::MainQueue::shared().dispatch([crash = *crash] {
        // An absent type or value is written as an absent value, not left out.
        crashReportLog().critical(
            "App crashed",
            {.attributes = Attributes{{"type", crash.type}, {"value", crash.value}, {"date", crash.date}}},
            LogCallSite(SourceLocation{"VTRCrashReporting/LogCrashObserver", 18, "handleLastCrash(_:)"}));
    });
}

const Log& crashReportLog() {
    static const auto* log = new Log("crash-report");
    return *log;
}

} // namespace vtr
