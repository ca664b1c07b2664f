#pragma once

#include "CombineToolbelt/SendableCurrentValueSubject.h"
#include "VTRCrashReporting/Crash.h"
#include "VTRCrashReporting/CrashReporter.h"
#include "VTRLogging/Log.h"

#include <optional>

namespace vtr {

/// Turns the previous run's crash into a signal: `crashed` is sent true, on the calling thread,
/// for every crash handed over. It starts false.
class CrashSignalObserver final : public CrashObserver {
public:
    void handleLastCrash(const std::optional<Crash>& crash) override;

    SendableCurrentValueSubject<bool> crashed{false};
};

/// Writes one critical record about the previous run's crash on the "crash-report" log, later, on
/// the main queue: a process that ends at once may lose it.
class LogCrashObserver final : public CrashObserver {
public:
    LogCrashObserver() = default;
    void handleLastCrash(const std::optional<Crash>& crash) override;
};

/// The crash-reporting module's log ("crash-report"), made on first use.
const Log& crashReportLog();

} // namespace vtr
