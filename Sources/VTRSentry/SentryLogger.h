#pragma once

#include "VTRLogging/Attributes.h"
#include "VTRLogging/LogLevel.h"
#include "VTRLogging/LogRecord.h"
#include "VTRLogging/LoggerProtocol.h"
#include "VTRLogging/StaticString.h"

#include <optional>
#include <string>

namespace vtr {

/// The back-end for the crash-reporting service: records at level error and critical, and every
/// assertion failure (marked "assertion"), become events of the crash-reporting client
/// (`SentryClient`), in the same JSON form as the remote log's records. Records below error are
/// not kept (the client keeps no breadcrumbs). An event's "user" is the record's identity override, or else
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
    void log(const LogRecord& record) override;
    void reportAssertionFailure(const LogRecord& record) override;

private:
    void capture(const LogRecord& record, LogLevel level, bool assertion) const;

    StaticString name_;
};

} // namespace vtr
