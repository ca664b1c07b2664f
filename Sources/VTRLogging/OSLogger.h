#pragma once

#include "BuildInfo/BuildInfo.h"
#include "CoreToolbelt/SourceLocation.h"
#include "VTRLogging/Attributes.h"
#include "VTRLogging/LogLevel.h"
#include "VTRLogging/LoggedError.h"
#include "VTRLogging/LoggerProtocol.h"
#include "VTRLogging/StaticString.h"

#include "Platform/OSLog/Logger.h"

#include <optional>
#include <string>

namespace vtr {

/// The back-end for the platform's unified log: one logger per log, with the process's subsystem
/// and the log name as category. It declines at `Log::setUp` (`shouldEnable` is false), so it
/// writes only when made and called directly.
///
/// A record is one line:
///   [<file>:<line> (<function>)] - <message>[ (Error: <description>)][ <attributes as JSON>]
/// with the attributes (absent optionals removed) as pretty-printed JSON with sorted keys and
/// unescaped slashes.
class OSLogger final : public LoggerProtocol, public LoggerTypeDefaults {
public:
    explicit OSLogger(StaticString name);

    /// The subsystem of every instance: `subsystem(BuildInfo::process())`, worked out once.
    static const std::string& subsystem();
    /// The bundle identifier of the process kind, or "com.veltra.chat" for a process without one.
    static std::string subsystem(const BuildInfo::Process& process);
    /// The unified-logging type a level is written at.
    static platform::oslog::OSLogType logType(LogLevel level);
    /// The text of one record.
    static std::string line(const SourceLocation& sourceLocation, const std::string& message,
                            const std::optional<LoggedError>& error,
                            const std::optional<Attributes>& attributes);
    /// The JSON text of an attribute dictionary, or the failure text when it cannot be encoded.
    static std::string jsonText(const Attributes& attributes);

    const platform::oslog::Logger& logger() const { return logger_; }

    // Type requirements (the others are the defaults, which do nothing).
    static bool shouldEnable() { return false; }
    /// Written as "<flag>: true|false" at type info on the "feature-flags" category.
    static void setFeatureFlagEvaluated(const FeatureFlagEvaluation& evaluation);
    /// Written as "<layer>.<key>: <value>" at type info on the "feature-flags" category.
    static void setExperimentLayerValueEvaluated(const ExperimentLayerValueEvaluation& evaluation);

    // Instance requirements.
    StaticString name() const override { return name_; }
    void log(const LogRecord& record) override;
    /// At type fault, as "Assertion Failure (<file>:<line> <function>) <message>", with the error
    /// but never the attributes.
    void reportAssertionFailure(const LogRecord& record) override;

private:
    void write(platform::oslog::OSLogType type, const SourceLocation& sourceLocation,
               const std::string& message, const std::optional<LoggedError>& error,
               const std::optional<Attributes>& attributes) const;
    static const OSLogger& featureFlags();

    StaticString name_;
    platform::oslog::Logger logger_;
};

} // namespace vtr
