#pragma once

#include "VTRLogging/StaticString.h"

#include "Platform/Container/Container.h"

#include <string>
#include <vector>

namespace vtr {

/// The flag reads of the diagnostics back-ends: gates, and parameters of dynamic configs (a number
/// or a list of strings). The container entry reads the process-wide flag service; tests replace
/// it with `registerOverride`. A read never fails: a missing config or parameter gives the default.
class DiagnosticsFlags {
public:
    virtual ~DiagnosticsFlags() = default;
    virtual bool gate(const std::string& name) = 0;
    virtual double number(StaticString config, const std::string& parameter, double defaultValue) = 0;
    virtual std::vector<std::string> strings(StaticString config, const std::string& parameter) = 0;
};

namespace Container {
/// "diagnosticsFlags", singleton scope.
const platform::Factory<DiagnosticsFlags>& diagnosticsFlags();
} // namespace Container

} // namespace vtr
