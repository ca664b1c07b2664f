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

/// The back-end for the crash-reporting service: records at level error and critical, and every
/// assertion failure (marked "assertion"), become events of the crash-reporting client
/// (`SentryClient`), in the same JSON form as the remote log's records. Records below error are
/// not kept (no breadcrumbs yet). An event's "user" is the record's identity override, or else
/// the process-wide user; global attributes are not attached.
class SentryLogger final : public LoggerProtocol, public LoggerTypeDefaults {
public:
    explicit SentryLogger(StaticString name) : name_(name) {}

    // Type requirements (the others are the defaults, which do nothing).
    static bool shouldEnable() { return true; }
    /// Replaces the process-wide user (its attributes are not kept).
    static void setUser(const std::optional<LogUserIdentity>& userIdentity, const Attributes& attributes);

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
    void capture(LogLevel level, const std::string& message, const std::optional<LoggedError>& error,
                 const std::optional<LogUserIdentity>& userIdentityOverride,
                 const std::optional<Attributes>& attributes, const SourceLocation& sourceLocation,
                 bool assertion) const;

    StaticString name_;
};

} // namespace vtr
