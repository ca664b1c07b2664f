#pragma once

#include "CoreToolbelt/SourceLocation.h"
#include "VTRLogging/Attributes.h"
#include "VTRLogging/LogLevel.h"
#include "VTRLogging/LoggedError.h"
#include "VTRLogging/LoggerProtocol.h"
#include "VTRLogging/StaticString.h"

#include <optional>
#include <string>

namespace vtr {

/// The back-end for the remote log service. Until the log collection client exists, its local
/// stand-in keeps each record as one JSON line in the "remote-log" spool
/// (`platform::remotelog::SpoolClient`); the stand-in needs no client token, which will be a
/// deployment setting, never part of the source.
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
    void log(LogLevel level, const std::string& message, const std::optional<LoggedError>& error,
             const std::optional<LogUserIdentity>& userIdentityOverride,
             const std::optional<Attributes>& additionalUserAttributes,
             const std::optional<Attributes>& attributes, const SourceLocation& sourceLocation) override;
    void reportAssertionFailure(const std::string& message, const std::optional<LoggedError>& error,
                                const std::optional<LogUserIdentity>& userIdentityOverride,
                                const std::optional<Attributes>& additionalUserAttributes,
                                const std::optional<Attributes>& attributes,
                                const SourceLocation& sourceLocation) override;

private:
    void send(LogLevel level, const std::string& message, const std::optional<LoggedError>& error,
              const std::optional<LogUserIdentity>& userIdentityOverride,
              const std::optional<Attributes>& additionalUserAttributes,
              const std::optional<Attributes>& attributes, const SourceLocation& sourceLocation,
              bool assertion) const;

    StaticString name_;
};

} // namespace vtr
