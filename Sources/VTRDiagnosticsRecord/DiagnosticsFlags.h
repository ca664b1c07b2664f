#pragma once

#include "VTRLogging/Log.h"
#include "VTRLogging/StaticString.h"

#include "Platform/Container/Container.h"

#include <source_location>
#include <string>
#include <vector>

namespace vtr {

/// The flag reads of the diagnostics back-ends: gates, and parameters of dynamic configs (a number
/// or a list of strings). The container entry reads the process-wide flag service; tests replace
/// it with `registerOverride`. A read never fails: a missing config or parameter gives the default.
/// Each read carries its caller's call site, which the flag service's reports name.
class DiagnosticsFlags {
public:
    virtual ~DiagnosticsFlags() = default;
    virtual bool gate(const std::string& name, LogCallSite site = std::source_location::current()) = 0;
    virtual double number(StaticString config, const std::string& parameter, double defaultValue,
                          LogCallSite site = std::source_location::current()) = 0;
    virtual std::vector<std::string> strings(StaticString config, const std::string& parameter,
                                             LogCallSite site = std::source_location::current()) = 0;
};

namespace Container {
/// "diagnosticsFlags", singleton scope.
const platform::Factory<DiagnosticsFlags>& diagnosticsFlags();
} // namespace Container

} // namespace vtr
