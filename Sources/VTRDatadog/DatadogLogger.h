#pragma once

#include "VTRLogging/Attributes.h"
#include "VTRLogging/LogLevel.h"
#include "VTRLogging/LogRecord.h"
#include "VTRLogging/LoggerProtocol.h"
#include "VTRLogging/StaticString.h"

#include <optional>
#include <string>

namespace vtr {

/// The back-end for the remote log service. Its log collection client is the local spool client
/// (`platform::remotelog::SpoolClient`), which keeps each record as one JSON line in the
/// "remote-log" spool and needs no client token; a service's token is a deployment setting, never
/// part of the source.
///
/// Every record and every assertion failure (at level critical, marked "assertion") becomes one
/// line. Its "attributes" are, later entries replacing earlier ones of the same key: the global
/// attributes (set-up and `updateGlobalAttributes`), the process-wide user's attributes as
/// "usr.<key>", the record's additional user attributes as "usr.<key>", then the record's
/// attributes. Its "user" is the record's identity override, or else the process-wide user.
/// Feature-flag and experiment-layer evaluations are not sent.
class DatadogLogger final : public LoggerProtocol, public LoggerTypeDefaults {
public:
    /// The spool the stand-in client writes to.
    static constexpr const char* spoolName = "remote-log";

    explicit DatadogLogger(StaticString name) : name_(name) {}

    // Type requirements (the others are the defaults, which do nothing).
    static bool shouldEnable() { return true; }
    /// Adds the attributes to the global attributes.
    static void setUpLogging(const Attributes& attributes);
    /// Replaces the process-wide user and its attributes.
    static void setUser(const std::optional<LogUserIdentity>& userIdentity, const Attributes& attributes);
    /// Adds or replaces global attributes, key by key.
    static void updateGlobalAttributes(const Attributes& attributes);

    // Instance requirements.
    StaticString name() const override { return name_; }
    void log(const LogRecord& record) override;
    void reportAssertionFailure(const LogRecord& record) override;

private:
    void send(const LogRecord& record, LogLevel level, bool assertion) const;

    StaticString name_;
};

} // namespace vtr
