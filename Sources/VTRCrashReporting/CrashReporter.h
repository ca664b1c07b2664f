#pragma once

#include "VTRCrashReporting/Crash.h"

#include <exception>
#include <functional>
#include <optional>

namespace vtr {

/// A crash-reporting back-end: whether the previous run crashed, start-up, and reporting an
/// exception.
class CrashReporter {
public:
    /// Receives the previous run's crash, or nothing; may be called on any thread.
    using HandleLastCrash = std::function<void(std::optional<Crash>)>;

    virtual ~CrashReporter() = default;

    /// True when the previous run of the process ended in a crash.
    virtual bool previousRunCrashed() const = 0;
    /// Starts the back-end; `handleLastCrash` later receives the previous run's crash or nothing.
    virtual void setUp(HandleLastCrash handleLastCrash) = 0;
    /// Reports the given exception to the back-end.
    virtual void report(const std::exception_ptr& exception) = 0;
};

/// A component that reacts to the previous run's crash.
class CrashObserver {
public:
    virtual ~CrashObserver() = default;
    virtual void handleLastCrash(const std::optional<Crash>& crash) = 0;
};

} // namespace vtr
