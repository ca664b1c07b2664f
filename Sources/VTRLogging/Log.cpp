/*
 * Takes a log call through the drop rules, evaluates its arguments, merges in the context and
 * hands the record to the back-ends. `setUp` filters the logger and tracer types and configures
 * the process-wide queues. Each enabled log has left an action there that makes its own instances
 * and configures its own queue, where its records wait. Logs can therefore be made and written to
 * before `setUp`, within the bounds on what is held. Back-end calls run through `isolated`, so one
 * that throws stops neither the caller nor the other back-ends.
 */
#include "VTRLogging/Log.h"

#include "CoreToolbelt/ActionQueue.h"
#include "CoreToolbelt/CollectionHelpers.h"
#include "CoreToolbelt/UnfairLock.h"
#include "VTRLogging/Isolated.h"
#include "VTRLogging/Testing/LogTestHooks.h"

#include "Platform/Foundation/Hasher.h"
#include "Platform/Foundation/Locked.h"

#include <atomic>
#include <unordered_map>
#include <unordered_set>

namespace vtr {
namespace {

using LoggerTypes = std::vector<LoggerTypeRef>;
using TraceEmitterTypes = std::vector<TraceEmitterTypeRef>;
using Loggers = std::vector<std::shared_ptr<LoggerProtocol>>;
using TraceEmitters = std::vector<std::shared_ptr<TraceEmitting>>;

// One counter serves the process-wide reports and the waiting records of the logs, so its value
// does not tell which of them lost something.
std::atomic<std::uint64_t> droppedHeldRecords{0};

ActionQueue<LoggerTypes> heldReports() {
    return ActionQueue<LoggerTypes>::bounded(Log::maximumHeldReports, &droppedHeldRecords);
}

/// The process-wide state: made on first use and never released (logs may be written from
/// static destructors).
struct Registries {
    /// Copied out under the lock and asked outside it, so a policy may itself log.
    platform::Locked<std::shared_ptr<const LoggerPolicy>> loggerPolicy{
        std::make_shared<DefaultLoggerPolicy>()};
    /// Each log's instantiation and the process-wide user wait here (kept) beside the evaluation
    /// reports (bounded).
    OSAllocatedUnfairLock<ActionQueue<LoggerTypes>> loggerTypes{heldReports()};
    OSAllocatedUnfairLock<ActionQueue<TraceEmitterTypes>> traceEmitterTypes;
};

// A local static is ready on first call, so a log built while another file's statics are being
// initialised finds it in place.
Registries& registries() {
    static auto* instance = new Registries;
    return *instance;
}

struct MessageHash {
    std::size_t operator()(const Log::Message& message) const {
        return platform::hashValues(message.text, message.sourceLocation);
    }
};

// Bounds the memory a log spends on remembering what `logOnce` has seen.
constexpr std::size_t maximumLoggedOnceMessages = 100;

/// Context's dictionary merged with the call's, the call's value winning on a shared key; when
/// only one side has one, that one.
std::optional<Attributes> mergedAttributes(std::optional<Attributes> context,
                                           std::optional<Attributes> call) {
    if (!context)
        return call;
    if (!call)
        return context;
    // Context {a: 1, b: 2} with call {b: 3} gives {a: 1, b: 3}.
    return merging(std::move(*context), *call, DictionaryMergeBehavior::new_);
}

/// One instance per type, in type order; a type that fails to make one is left out.
template <typename Instances, typename Types>
Instances instancesOf(const Types& types, StaticString name) {
    Instances instances;
    instances.reserve(types.size());
    for (const auto& type : types)
        isolated([&] { instances.push_back(type->make(name)); });
    return instances;
}

/// The types whose `shouldEnable` is true, in the given order; the others are dropped for good.
template <typename Types>
Types enabledTypes(const Types& types) {
    Types kept;
    for (const auto& type : types)
        isolated([&] {
            // A type whose `shouldEnable` throws never reaches the push and so counts as not
            // enabled.
            if (type->shouldEnable())
                kept.push_back(type);
        });
    return kept;
}

// The record of an entry point: its level, message and place, the options' error, identity and
// user attributes, and its attributes, already evaluated and namespaced.
LogRecord recordOf(LogLevel level, std::string message, Log::Options& options,
                   std::optional<Attributes> attributes, SourceLocation location) {
    // Moves the error, identity and user attributes out of `options`, so call it once for an
    // options object and do not read those fields afterwards.
    return LogRecord{.level = level,
                     .message = std::move(message),
                     .error = std::move(options.error),
                     .userIdentityOverride = std::move(options.userIdentityOverride),
                     .additionalUserAttributes = std::move(options.additionalUserAttributes),
                     .attributes = std::move(attributes),
                     .sourceLocation = std::move(location)};
}

} // namespace

// Shared ownership matters here: the actions queued in the registries hold this state too, so it
// outlives a log that is destroyed before `setUp`.
struct Log::State {
    platform::Locked<std::unordered_set<Message, MessageHash>> loggedOnceMessages;
    OSAllocatedUnfairLock<ActionQueue<Loggers>> loggers{
        ActionQueue<Loggers>::bounded(maximumHeldRecordsPerLog, &droppedHeldRecords)};
    OSAllocatedUnfairLock<ActionQueue<TraceEmitters>> traceEmitters;
};

Log::Log(StaticString name, std::optional<std::string> messagePrefix,
         std::shared_ptr<const LogContextProviding> contextProvider, bool isDisabled)
    : name_(name), state_(std::make_shared<State>()), messagePrefix_(messagePrefix.value_or("")),
      contextProvider_(std::move(contextProvider)), isDisabledByInitializer_(isDisabled),
      hasNoTracers_(true) {
    // Configuring both queues with empty lists leaves nothing waiting for `setUp`, and the early
    // return keeps a disabled log out of the registries.
    if (isDisabled) {
        state_->loggers.configure({});
        state_->traceEmitters.configure({});
        return;
    }
    auto& registry = registries();
    hasNoTracers_ = registry.traceEmitterTypes.withLock([](const auto& queue) {
        auto* types = queue.configuredValue();
        return !types || types->empty();
    });

    // Captures the name and the state, not `this`, as the log may be gone when the types arrive.
    // It must be kept: if the bound dropped it, this log's queue would not be configured and its
    // records would wait for good.
    registry.loggerTypes.enqueueOrExecute(
        [name, state = state_](const LoggerTypes& types) {
            state->loggers.configure(instancesOf<Loggers>(types, name));
        },
        ActionRetention::kept);
    registry.traceEmitterTypes.enqueueOrExecute([name, state = state_](const TraceEmitterTypes& types) {
        state->traceEmitters.configure(instancesOf<TraceEmitters>(types, name));
    });
}

// MARK: - Call sites

SourceLocation LogCallSite::capturedAt(const std::source_location& site) {
    // Compares and hashes the two pointers, not the characters. The texts of a
    // `std::source_location` live as long as the program, so the pointers stay valid as keys.
    // Equal text at two addresses merely makes two entries with the same names.
    struct Texts {
        const char* file;
        const char* function;
        bool operator==(const Texts&) const = default;
    };
    struct TextsHash {
        std::size_t operator()(const Texts& texts) const {
            return std::hash<const void*>()(texts.file) * 31 + std::hash<const void*>()(texts.function);
        }
    };
    struct Names {
        std::string file, function;
    };
    // Never destroyed: records may be written from static destructors. Bounded by the sites in
    // the program.
    static auto* names = new platform::Locked<std::unordered_map<Texts, Names, TextsHash>>;
    const Texts texts{site.file_name(), site.function_name()};
    return names->withLock([&](auto& known) {
        auto found = known.find(texts);
        // The names are worked out once for a pair of file and function. The line is left out of
        // the key and read from `site` on each call, so the many log calls of one function share
        // an entry.
        if (found == known.end())
            found = known.emplace(texts, Names{fileID(texts.file), plainFunctionName(texts.function)}).first;
        return SourceLocation{found->second.file, site.line(), found->second.function};
    });
}

// MARK: - Drop rules and delivery

bool Log::policyAllowsLogging() {
    // The local pointer keeps the policy alive if another thread replaces it during the call.
    auto policy = registries().loggerPolicy.load();
    return policy->shouldLog();
}

// Asks the fixed flag first, then the policy, and the context provider last, so a provider is not
// called for a record that is dropped anyway.
bool Log::isDropped() const {
    if (isDisabledByInitializer_)
        return true;
    if (!policyAllowsLogging())
        return true;
    if (contextProvider_) {
        auto context = contextProvider_->logContext();
        if (context && context->isDisabled)
            return true;
    }
    return false;
}

// Expects a record that has passed the drop rules, with its attributes already namespaced; keys
// that come from the context are merged in as they stand, without the call's prefix.
void Log::deliver(Delivery delivery, LogRecord record) const {
    // The prefix is added here and not by the callers, so the keys of `logOnce` hold the bare
    // message.
    if (!messagePrefix_.empty())
        record.message.insert(0, messagePrefix_);
    if (contextProvider_) {
        // Asked afresh at each step, as a provider's answer may change between records.
        if (!record.userIdentityOverride)
            if (auto context = contextProvider_->logContext())
                record.userIdentityOverride = std::move(context->userIdentityOverride);
        if (auto context = contextProvider_->logContext())
            record.additionalUserAttributes = mergedAttributes(std::move(context->additionalUserAttributes),
                                                               std::move(record.additionalUserAttributes));
        if (auto context = contextProvider_->logContext())
            record.attributes =
                mergedAttributes(std::move(context->additionalAttributes), std::move(record.attributes));
    }
    // The finished record moves into the action, so one that waits for `setUp` keeps the context
    // and attributes of the moment it was written.
    state_->loggers.enqueueOrExecute([delivery, record = std::move(record)](const Loggers& loggers) {
        // Isolation is per logger: if the first throws, the second still gets the same record.
        for (const auto& logger : loggers)
            isolated([&] {
                if (delivery == Delivery::record)
                    logger->log(record);
                else
                    logger->reportAssertionFailure(record);
            });
    });
}

void Log::write(Level level, Autoclosure<std::string> message, Options& options,
                SourceLocation location) const {
    // Comes before the closures are called, so a dropped record costs neither its text nor its
    // attributes.
    if (isDropped())
        return;
    auto text = std::move(message)();
    // C++ does not fix which of these two closures runs first, so neither may rely on the other's
    // effects. Both must be called before `options` is emptied further by `recordOf`.
    auto attributes = namespaced(std::move(options.attributes)(), std::move(options.attributeKeyPrefix)());
    deliver(Delivery::record,
            recordOf(level, std::move(text), options, std::move(attributes), std::move(location)));
}

// MARK: - Entry points

void Log::info(std::string message, Options options, LogCallSite site) const {
    // The message arrives as a finished string here and in the next four methods, so a drop saves
    // only the attributes. Callers with costly text use `log`, which takes a closure.
    write(Level::info, std::move(message), options, std::move(site.location));
}
void Log::notice(std::string message, Options options, LogCallSite site) const {
    write(Level::notice, std::move(message), options, std::move(site.location));
}
void Log::warn(std::string message, Options options, LogCallSite site) const {
    write(Level::warn, std::move(message), options, std::move(site.location));
}
void Log::error(std::string message, Options options, LogCallSite site) const {
    write(Level::error, std::move(message), options, std::move(site.location));
}
void Log::critical(std::string message, Options options, LogCallSite site) const {
    write(Level::critical, std::move(message), options, std::move(site.location));
}

void Log::log(Level level, Autoclosure<std::string> message, Options options, LogCallSite site) const {
    // Debug records end here whatever the policy says, before the message closure is called.
    if (level == Level::debug)
        return;
    write(level, std::move(message), options, std::move(site.location));
}

void Log::logOnce(Level level, std::string message, OnceOptions options, LogCallSite site) const {
    // Copies the text, since `message` is still needed for the record. The level is not part of
    // the key: the same text from the same place at another level counts as a repeat.
    Message key{message, site.location};
    bool inserted = state_->loggedOnceMessages.withLock([&](auto& keys) {
        // Evicts even when the key is already present; which key goes is the set's business.
        if (keys.size() >= maximumLoggedOnceMessages)
            keys.erase(keys.begin());
        // With 100 keys one has just gone, so a new key brings the set back to 100, while a key
        // that is still present leaves 99.
        return keys.insert(std::move(key)).second;
    });
    // The key is stored before these tests, so a first call that is dropped also counts, and later
    // ones stay silent for as long as the key is remembered.
    if (!inserted || level == Level::debug || isDropped())
        return;
    auto attributes = namespaced(options.attributes(), options.attributeKeyPrefix());
    deliver(Delivery::record, LogRecord{.level = level,
                                        .message = std::move(message),
                                        .error = std::move(options.error),
                                        .attributes = std::move(attributes),
                                        .sourceLocation = std::move(site.location)});
}

void Log::assertionFailure(std::string message, Options options, bool /*crashesWhenDebuggerNotAttached*/,
                           LogCallSite site) const {
    if (isDropped())
        return;
    // Reached only by records that will be delivered, unlike in `assertThat` and
    // `debugAssertionFailure`, which evaluate the attributes first.
    auto attributes = namespaced(options.attributes(), options.attributeKeyPrefix());
    deliver(Delivery::assertionFailure, recordOf(Level::error, std::move(message), options,
                                                 std::move(attributes), std::move(site.location)));
}

void Log::assertThat(bool condition, Autoclosure<std::string> message, Options options,
                     LogCallSite site) const {
    // A condition that holds returns before any closure is called, so the message may be expensive
    // to build.
    if (condition)
        return;
    // The arguments are evaluated before the drop rules are applied.
    auto text = message();
    auto attributes = namespaced(options.attributes(), options.attributeKeyPrefix());
    if (isDropped())
        return;
    deliver(Delivery::assertionFailure, recordOf(Level::error, std::move(text), options,
                                                 std::move(attributes), std::move(site.location)));
}

void Log::debugAssertionFailure(std::string message, Options options, LogCallSite site) const {
    // Evaluated even if the record is then dropped, so side effects of the closures happen either
    // way.
    auto attributes = namespaced(options.attributes(), options.attributeKeyPrefix());
    if (isDropped())
        return;
    // Sent as a plain record at error level, so loggers receive it through `log` and not through
    // `reportAssertionFailure`.
    deliver(Delivery::record, recordOf(Level::error, std::move(message), options, std::move(attributes),
                                       std::move(site.location)));
}

std::size_t Log::loggedOnceMessageCount() const {
    return state_->loggedOnceMessages.withLock([](const auto& keys) { return keys.size(); });
}

// MARK: - Process-wide

void Log::setUp(const std::vector<LoggerTypeRef>& loggers, const std::vector<TraceEmitterTypeRef>& tracers,
                const Attributes& attributes) {
    auto& registry = registries();

    // Only the types kept here are set up and later asked for instances.
    auto keptLoggers = enabledTypes(loggers);
    // Set-up comes before `configure`, because configuring lets the waiting actions run, and these
    // make logger instances and pass on the user. A type whose set-up throws stays in the list.
    for (const auto& type : keptLoggers)
        isolated([&] { type->setUpLogging(attributes); });
    registry.loggerTypes.configure(std::move(keptLoggers));

    // Tracers follow the same order: filter, set up, then configure. By now the loggers are
    // already configured, so what a tracer logs during its set-up can reach them.
    auto keptTracers = enabledTypes(tracers);
    for (const auto& type : keptTracers)
        isolated([&] { type->setUpTracing(attributes); });
    registry.traceEmitterTypes.configure(std::move(keptTracers));
}

void Log::setUserInfo(std::optional<UserIdentity> userIdentity, Attributes attributes) {
    // State, not an event: the bound on held reports never drops it.
    registries().loggerTypes.enqueueOrExecute(
        [identity = std::move(userIdentity), attributes = std::move(attributes)](const LoggerTypes& types) {
            // The user goes to the logger types and not to instances, so no log needs to exist.
            // The policy is not asked, unlike for the evaluation reports below.
            for (const auto& type : types)
                isolated([&] { type->setUser(identity, attributes); });
        },
        ActionRetention::kept);
}

void Log::setFeatureFlagEvaluated(FeatureFlagEvaluation evaluation) {
    // Asked when the evaluation is reported, not when it is delivered: one accepted before `setUp`
    // is passed on later without asking again.
    if (!policyAllowsLogging())
        return;
    registries().loggerTypes.enqueueOrExecute([evaluation = std::move(evaluation)](const LoggerTypes& types) {
        for (const auto& type : types)
            isolated([&] { type->setFeatureFlagEvaluated(evaluation); });
    });
}

void Log::setExperimentLayerValueEvaluated(ExperimentLayerValueEvaluation evaluation) {
    if (!policyAllowsLogging())
        return;
    // Not marked as kept, so while it waits for `setUp` it falls under the bound on held reports.
    registries().loggerTypes.enqueueOrExecute([evaluation = std::move(evaluation)](const LoggerTypes& types) {
        for (const auto& type : types)
            isolated([&] { type->setExperimentLayerValueEvaluated(evaluation); });
    });
}

std::uint64_t Log::droppedHeldRecordCount() {
    // Relaxed order is enough for a lone count that guards no other data.
    return droppedHeldRecords.load(std::memory_order_relaxed);
}

// MARK: - Test hooks

namespace testhooks {

void resetLoggingForTesting() {
    // Replaces the process-wide queues, policy and count. Logs made earlier keep their own state,
    // so a test that needs fresh loggers has to make a new log afterwards.
    auto& registry = registries();
    registry.loggerTypes.updateValue(heldReports());
    registry.traceEmitterTypes.updateValue({});
    registry.loggerPolicy.store(std::make_shared<DefaultLoggerPolicy>());
    droppedHeldRecords.store(0);
}

void setLoggerPolicyForTesting(std::unique_ptr<const LoggerPolicy> policy) {
    // The policy must not be null, as `policyAllowsLogging` calls it without a test.
    registries().loggerPolicy.store(std::move(policy));
}

} // namespace testhooks
} // namespace vtr
