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

/// Replaced whole on every change, so that a record takes the state by reference count, not by
/// copying its dictionaries.
platform::Locked<std::shared_ptr<const ProcessState>>& processState() {
    static platform::Locked<std::shared_ptr<const ProcessState>> state{
        std::make_shared<const ProcessState>()};
    return state;
}

template <typename Change>
void changeProcessState(Change&& change) {
    processState().withLock([&](std::shared_ptr<const ProcessState>& state) {
        auto changed = std::make_shared<ProcessState>(*state);
        change(*changed);
        state = std::move(changed);
    });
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
    changeProcessState([&](ProcessState& state) {
        state.user = userIdentity;
        state.userAttributes = attributes;
    });
}

void DatadogLogger::updateGlobalAttributes(const Attributes& attributes) {
    changeProcessState([&](ProcessState& state) {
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
    // The caller pays for a copy of the record and a reference to the process state as they are
    // now; the line is built and written on the spool's writer thread.
    try {
        client().append([date = platform::Date(), logger = name_.string(), level, assertion, record,
                         state = processState().load()] {
            DiagnosticsRecord line{.date = date,
                                   .logger = logger,
                                   .level = level,
                                   .message = record.message,
                                   .error = record.error,
                                   .user = record.userIdentityOverride ? record.userIdentityOverride
                                                                       : state->user,
                                   .attributes = state->globalAttributes,
                                   .sourceLocation = record.sourceLocation,
                                   .assertion = assertion};
            addUserAttributes(line.attributes, state->userAttributes);
            if (record.additionalUserAttributes)
                addUserAttributes(line.attributes, *record.additionalUserAttributes);
            if (record.attributes)
                for (const auto& [key, value] : *record.attributes)
                    line.attributes.insert_or_assign(key, value);
            return line.json();
        });
    } catch (...) {
        // A back-end that cannot copy its record affects no other; the record is lost.
    }
}

} // namespace vtr
