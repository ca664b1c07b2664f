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

void DatadogLogger::log(const LogRecord& record) {
    send(record, record.level, false);
}

void DatadogLogger::reportAssertionFailure(const LogRecord& record) {
    send(record, LogLevel::critical, true);
}

void DatadogLogger::send(const LogRecord& record, LogLevel level, bool assertion) const {
    try {
        auto state = processState().load();
        DiagnosticsRecord line{.logger = name_.string(),
                               .level = level,
                               .message = record.message,
                               .error = record.error,
                               .user = record.userIdentityOverride ? record.userIdentityOverride : state.user,
                               .attributes = std::move(state.globalAttributes),
                               .sourceLocation = record.sourceLocation,
                               .assertion = assertion};
        addUserAttributes(line.attributes, state.userAttributes);
        if (record.additionalUserAttributes)
            addUserAttributes(line.attributes, *record.additionalUserAttributes);
        if (record.attributes)
            for (const auto& [key, value] : *record.attributes)
                line.attributes.insert_or_assign(key, value);
        client().append(line.json());
    } catch (...) {
        // A back-end that cannot build its record affects no other; the record is lost.
    }
}

} // namespace vtr
