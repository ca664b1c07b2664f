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

void SentryLogger::log(const LogRecord& record) {
    if (record.level < LogLevel::error)
        return;
    capture(record, record.level, false);
}

void SentryLogger::reportAssertionFailure(const LogRecord& record) {
    capture(record, LogLevel::error, true);
}

void SentryLogger::capture(const LogRecord& record, LogLevel level, bool assertion) const {
    try {
        DiagnosticsRecord event{.logger = name_.string(),
                                .level = level,
                                .message = record.message,
                                .error = record.error,
                                .user = record.userIdentityOverride ? record.userIdentityOverride
                                                                    : processUser().load(),
                                .attributes = record.attributes.value_or(Attributes{}),
                                .sourceLocation = record.sourceLocation,
                                .assertion = assertion};
        SentryClient::shared().capture(event.json());
    } catch (...) {
        // A back-end that cannot build its event affects no other; the event is lost.
    }
}

} // namespace vtr
