#include "VTRSentry/SentryLogger.h"

#include "VTRDiagnosticsRecord/DiagnosticsRecord.h"
#include "VTRSentry/SentryClient.h"

#include "Platform/Foundation/Locked.h"

namespace vtr {

namespace {
platform::Locked<std::optional<LogUserIdentity>>& processUser() {
    static platform::Locked<std::optional<LogUserIdentity>> user;
    return user;
}
} // namespace

void SentryLogger::setUser(const std::optional<LogUserIdentity>& userIdentity, const Attributes&) {
    processUser().store(userIdentity);
}

void SentryLogger::log(LogLevel level, const std::string& message, const std::optional<LoggedError>& error,
                       const std::optional<LogUserIdentity>& userIdentityOverride,
                       const std::optional<Attributes>&, const std::optional<Attributes>& attributes,
                       const SourceLocation& sourceLocation) {
    if (level < LogLevel::error)
        return;
    capture(level, message, error, userIdentityOverride, attributes, sourceLocation, false);
}

void SentryLogger::reportAssertionFailure(const std::string& message, const std::optional<LoggedError>& error,
                                          const std::optional<LogUserIdentity>& userIdentityOverride,
                                          const std::optional<Attributes>&,
                                          const std::optional<Attributes>& attributes,
                                          const SourceLocation& sourceLocation) {
    capture(LogLevel::error, message, error, userIdentityOverride, attributes, sourceLocation, true);
}

void SentryLogger::capture(LogLevel level, const std::string& message,
                           const std::optional<LoggedError>& error,
                           const std::optional<LogUserIdentity>& userIdentityOverride,
                           const std::optional<Attributes>& attributes, const SourceLocation& sourceLocation,
                           bool assertion) const {
    try {
        DiagnosticsRecord record{.logger = name_.string(),
                                 .level = level,
                                 .message = message,
                                 .error = error,
                                 .user = userIdentityOverride ? userIdentityOverride : processUser().load(),
                                 .attributes = attributes.value_or(Attributes{}),
                                 .sourceLocation = sourceLocation,
                                 .assertion = assertion};
        SentryClient::shared().capture(record.json());
    } catch (...) {
        // A back-end that cannot build its event affects no other; the event is lost.
    }
}

} // namespace vtr
