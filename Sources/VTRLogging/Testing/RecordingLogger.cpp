/*
 * Keeps in memory what the logging layer sends to a back-end, so that tests can read it back. A
 * recorder and the instances it makes share one locked store: the instances append log entries,
 * while the recorder appends the calls made on the back-end type itself. Readers copy out of the
 * store under the lock and filter their copy afterwards. A separate function installs one recorder
 * for the whole process.
 */
#include "VTRLogging/Testing/RecordingLogger.h"

#include "VTRLogging/Log.h"
#include "VTRLogging/Testing/LogTestHooks.h"

namespace vtr::testhooks {
namespace {

// The back-end instance of one log. It shares ownership of the store, so a log that outlives the
// recorder can still append.
class RecordingInstance final : public LoggerProtocol {
public:
    RecordingInstance(StaticString name, std::shared_ptr<platform::Locked<RecordingLogger::Store>> store)
        : name_(name), store_(std::move(store)) {}

    StaticString name() const override { return name_; }

    void log(const LogRecord& record) override { append(RecordedEntry::Kind::record, record); }

    // Goes into the same list as ordinary records, so the order between the two kinds is kept.
    void reportAssertionFailure(const LogRecord& record) override {
        append(RecordedEntry::Kind::assertionFailure, record);
    }

private:
    void append(RecordedEntry::Kind kind, const LogRecord& record) {
        // Built before the lock is taken, so copying the record and describing its error do not
        // hold up other threads; only the move into the list is locked. The error is kept as text,
        // not as an object.
        RecordedEntry entry{kind,
                            name_.string(),
                            record.level,
                            record.message,
                            record.error ? std::optional(record.error->description()) : std::nullopt,
                            record.userIdentityOverride,
                            record.additionalUserAttributes,
                            record.attributes,
                            record.sourceLocation};
        store_->withLock([&](auto& store) { store.entries.push_back(std::move(entry)); });
    }

    StaticString name_;
    std::shared_ptr<platform::Locked<RecordingLogger::Store>> store_;
};

} // namespace

RecordingLogger::RecordingLogger(bool shouldEnable)
    : shouldEnable_(shouldEnable), store_(std::make_shared<platform::Locked<Store>>()) {}

std::vector<RecordedEntry> RecordingLogger::entries() const {
    // The lambda returns by value, so the caller gets a snapshot that later logging does not
    // change.
    return store_->withLock([](const Store& store) { return store.entries; });
}

std::vector<RecordedEntry> RecordingLogger::entriesOn(std::string_view logName,
                                                      std::string_view textPrefix) const {
    std::vector<RecordedEntry> found;
    // Iterates over a copy of the entries, which is why the matches can be moved out without
    // disturbing the store. An empty prefix matches every text.
    for (auto& entry : entries()) {
        if (entry.logName == logName && entry.text.starts_with(textPrefix))
            found.push_back(std::move(entry));
    }
    return found;
}

std::vector<std::string> RecordingLogger::textsOn(std::string_view logName) const {
    std::vector<std::string> texts;
    // Uses the default empty prefix and does not filter by kind, so texts of assertion failures
    // are included.
    for (auto& entry : entriesOn(logName))
        texts.push_back(std::move(entry.text));
    return texts;
}

std::vector<RecordedTypeCall> RecordingLogger::typeCalls() const {
    return store_->withLock([](const Store& store) { return store.typeCalls; });
}

std::vector<std::string> RecordingLogger::typeCallDetails(std::string_view requirement) const {
    std::vector<std::string> details;
    for (auto& call : typeCalls()) {
        if (call.requirement == requirement)
            details.push_back(std::move(call.detail));
    }
    return details;
}

std::size_t RecordingLogger::instanceCount() const {
    return store_->withLock([](const Store& store) { return store.instanceCount; });
}

// Leaves `instanceCount` alone, since instances already made live on and keep recording here:
// after three logs are made, it still reads 3 following a clear.
void RecordingLogger::clear() {
    store_->withLock([](Store& store) {
        store.entries.clear();
        store.typeCalls.clear();
    });
}

std::shared_ptr<LoggerProtocol> RecordingLogger::make(StaticString name) const {
    store_->withLock([](Store& store) { ++store.instanceCount; });
    return std::make_shared<RecordingInstance>(name, store_);
}

// Can be const, as can the overrides that call it, because the store sits behind a pointer and is
// not part of the recorder's own constness.
void RecordingLogger::recordTypeCall(RecordedTypeCall call) const {
    store_->withLock([&](Store& store) { store.typeCalls.push_back(std::move(call)); });
}

void RecordingLogger::setUpLogging(const Attributes& attributes) const {
    recordTypeCall({"setUpLogging", "", std::nullopt, attributes});
}

void RecordingLogger::setUser(const std::optional<LogUserIdentity>& userIdentity,
                              const Attributes& attributes) const {
    recordTypeCall({"setUser", "", userIdentity, attributes});
}

void RecordingLogger::updateGlobalAttributes(const Attributes& attributes) const {
    recordTypeCall({"updateGlobalAttributes", "", std::nullopt, attributes});
}

void RecordingLogger::setFeatureFlagEvaluated(const FeatureFlagEvaluation& evaluation) const {
    // A flag "dark" that is true for service "web" gives the detail "dark: true (web)". The
    // attributes slot takes the evaluation's additional user attributes.
    recordTypeCall({"setFeatureFlagEvaluated",
                    evaluation.flagName + ": " + (evaluation.flagValue ? "true" : "false") + " (" +
                        evaluation.serviceID + ")",
                    evaluation.userIdentityOverride, evaluation.additionalUserAttributes,
                    evaluation.sourceLocation});
}

void RecordingLogger::setExperimentLayerValueEvaluated(
    const ExperimentLayerValueEvaluation& evaluation) const {
    recordTypeCall({"setExperimentLayerValueEvaluated",
                    evaluation.layerName + "." + evaluation.key + ": " + evaluation.value.description(),
                    evaluation.userIdentityOverride, evaluation.additionalUserAttributes,
                    evaluation.sourceLocation});
}

const std::shared_ptr<RecordingLogger>& programRecorder() {
    // A function-local static, so the set-up runs once even if several threads make the first call
    // together. Calling this again after a later reset does not register the recorder anew.
    static const auto shared = [] {
        auto made = RecordingLogger::make();
        // Has to come before `setUp`, as a reset forgets the registered back-ends and would drop
        // the recorder.
        resetLoggingForTesting();
        Log::setUp({made}, {}, {});
        return made;
    }();
    return shared;
}

} // namespace vtr::testhooks
