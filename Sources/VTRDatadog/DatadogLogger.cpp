#include "VTRDatadog/DatadogLogger.h"

#include "VTRDiagnosticsRecord/DiagnosticsRecord.h"

#include "Platform/Foundation/Locked.h"
#include "Platform/RemoteLog/SpoolClient.h"

namespace vtr {

namespace {

struct ProcessState {
    std::optional<LogUserIdentity> user;
    Attributes userAttributes;
    Attributes globalAttributes;
};

platform::Locked<ProcessState>& processState() {
    static platform::Locked<ProcessState> state;
    return state;
}

platform::remotelog::SpoolClient& client() {
    static platform::remotelog::SpoolClient spool(DatadogLogger::spoolName);
    return spool;
}

void addUserAttributes(Attributes& into, const Attributes& userAttributes) {
    for (const auto& [key, value] : userAttributes)
        into.insert_or_assign("usr." + key, value);
}

} // namespace

void DatadogLogger::setUpLogging(const Attributes& attributes) {
    updateGlobalAttributes(attributes);
}

void DatadogLogger::setUser(const std::optional<LogUserIdentity>& userIdentity,
                            const Attributes& attributes) {
    processState().withLock([&](ProcessState& state) {
        state.user = userIdentity;
        state.userAttributes = attributes;
    });
}

void DatadogLogger::updateGlobalAttributes(const Attributes& attributes) {
    processState().withLock([&](ProcessState& state) {
        for (const auto& [key, value] : attributes)
            state.globalAttributes.insert_or_assign(key, value);
    });
}

void DatadogLogger::log(LogLevel level, const std::string& message, const std::optional<LoggedError>& error,
                        const std::optional<LogUserIdentity>& userIdentityOverride,
                        const std::optional<Attributes>& additionalUserAttributes,
                        const std::optional<Attributes>& attributes, const SourceLocation& sourceLocation) {
    send(level, message, error, userIdentityOverride, additionalUserAttributes, attributes, sourceLocation,
         false);
}

void DatadogLogger::reportAssertionFailure(const std::string& message,
                                           const std::optional<LoggedError>& error,
                                           const std::optional<LogUserIdentity>& userIdentityOverride,
                                           const std::optional<Attributes>& additionalUserAttributes,
                                           const std::optional<Attributes>& attributes,
                                           const SourceLocation& sourceLocation) {
    send(LogLevel::critical, message, error, userIdentityOverride, additionalUserAttributes, attributes,
         sourceLocation, true);
}

void DatadogLogger::send(LogLevel level, const std::string& message, const std::optional<LoggedError>& error,
                         const std::optional<LogUserIdentity>& userIdentityOverride,
                         const std::optional<Attributes>& additionalUserAttributes,
                         const std::optional<Attributes>& attributes, const SourceLocation& sourceLocation,
                         bool assertion) const {
    try {
        auto state = processState().load();
        DiagnosticsRecord record{.logger = name_.string(),
                                 .level = level,
                                 .message = message,
                                 .error = error,
                                 .user = userIdentityOverride ? userIdentityOverride : state.user,
                                 .attributes = std::move(state.globalAttributes),
                                 .sourceLocation = sourceLocation,
                                 .assertion = assertion};
        addUserAttributes(record.attributes, state.userAttributes);
        if (additionalUserAttributes)
            addUserAttributes(record.attributes, *additionalUserAttributes);
        if (attributes)
            for (const auto& [key, value] : *attributes)
                record.attributes.insert_or_assign(key, value);
        client().append(record.json());
    } catch (...) {
        // A back-end that cannot build its record affects no other; the record is lost.
    }
}

} // namespace vtr
