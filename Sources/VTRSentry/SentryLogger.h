#pragma once

#include "VTRLogging/Attributes.h"
#include "VTRLogging/LogLevel.h"
#include "VTRLogging/LogRecord.h"
#include "VTRLogging/LoggerProtocol.h"
#include "VTRLogging/StaticString.h"

#include "Platform/CrashReporting/CrashReportingClient.h"

#include <optional>
#include <string>

namespace vtr {

/// The back-end over the crash-reporting client. Every record becomes a breadcrumb (category: the
/// log's name; message "[<file>:<line> (<function>)]: <text>"; level debug, info, warning for
/// notice and warn, error, fatal for critical; data: the record's attributes, "error", and the
/// override identity's "user_id", "account_id" and "user.<key>" per additional user attribute).
///
/// An assertion failure becomes an error event "Assertion Failure (<file>:<line> <function>)
/// <message>", unless a draw against the flag service's "assertion_sample_rate" (config
/// "convora-ios-sentry-logger-sample-rate", default 1, read at each report) misses, or the text
/// is in "disallowed_events" or contains one of "disallowed_event_substrings" (config
/// "convora-ios-sentry-logger-assertion-filter", each list read once per process). The event's user
/// is built from the stored user, the identity override and the additional user attributes.
///
/// Global attributes and evaluations become tags of the client's scope; evaluations also leave
/// breadcrumbs. The identity's e-mail is never used.
class SentryLogger final : public LoggerProtocol {
public:
    explicit SentryLogger(StaticString name) : name_(name) {}

    /// False when the gate "convora-ios-disable-sentry-logger" is on.
    static bool shouldEnable();
    static void setUpLogging(const Attributes& attributes);
    /// Stores the user and makes it the client's user.
    static void setUser(const std::optional<LogUserIdentity>& userIdentity, const Attributes& attributes);
    static void updateGlobalAttributes(const Attributes& attributes);
    static void setFeatureFlagEvaluated(const FeatureFlagEvaluation& evaluation);
    static void setExperimentLayerValueEvaluated(const ExperimentLayerValueEvaluation& evaluation);

    /// The client's user record from a stored user, an identity override and additional attributes;
    /// nothing without any of the three.
    static std::optional<platform::crashreporting::User>
    clientUser(const std::optional<LogUserIdentity>& storedIdentity,
               const std::optional<Attributes>& storedAttributes,
               const std::optional<LogUserIdentity>& identityOverride,
               const std::optional<Attributes>& additional);
    /// A flag or layer name without the first of its tag-name prefixes.
    static std::string tagName(const std::string& name);

    /// Forgets the stored user and the filter lists read so far.
    static void resetForTesting();

    StaticString name() const override { return name_; }
    void log(const LogRecord& record) override;
    void reportAssertionFailure(const LogRecord& record) override;

private:
    StaticString name_;
};

} // namespace vtr
