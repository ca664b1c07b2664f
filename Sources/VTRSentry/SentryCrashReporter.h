#pragma once

#include "VTRCrashReporting/CrashReporter.h"

namespace vtr {

/// The program's crash reporter over the crash-reporting client (`SentryClient`).
class SentryCrashReporter final : public CrashReporter {
public:
    SentryCrashReporter() = default;

    /// False: the client records no crashes.
    bool previousRunCrashed() const override { return false; }
    /// Starts the client, once per process (later calls leave it running as it is), then calls
    /// `handleLastCrash` exactly once, on the calling thread, with the previous run's crash: always
    /// nothing, as the client records no crashes.
    void setUp(HandleLastCrash handleLastCrash) override;
    /// Captures the exception (type, description) as one event.
    void report(const std::exception_ptr& exception) override;
};

} // namespace vtr
