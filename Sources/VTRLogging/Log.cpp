#include "VTRLogging/Log.h"

#include "CoreToolbelt/ActionQueue.h"
#include "CoreToolbelt/CollectionHelpers.h"
#include "CoreToolbelt/UnfairLock.h"
#include "VTRLogging/HeldActionQueue.h"
#include "VTRLogging/Testing/LogTestHooks.h"

#include "Platform/Foundation/Hasher.h"
#include "Platform/Foundation/Locked.h"

#include <atomic>
#include <unordered_set>

namespace vtr {
namespace {

using LoggerTypes = std::vector<LoggerTypeRef>;
using TraceEmitterTypes = std::vector<TraceEmitterTypeRef>;
using Loggers = std::vector<std::shared_ptr<LoggerProtocol>>;
using TraceEmitters = std::vector<std::shared_ptr<TraceEmitting>>;

std::atomic<std::uint64_t> droppedHeldRecords{0};

/// The process-wide state: made on first use and never released (logs may be written from
/// static destructors).
struct Registries {
    platform::Locked<std::unique_ptr<const LoggerPolicy>> loggerPolicy{
        std::make_unique<DefaultLoggerPolicy>()};
    /// Each log's instantiation waits here (never dropped) beside the process-wide reports
    /// (bounded).
    HeldActionQueue<LoggerTypes> loggerTypes{Log::maximumHeldReports, &droppedHeldRecords};
    OSAllocatedUnfairLock<ActionQueue<TraceEmitterTypes>> traceEmitterTypes;
};

Registries& registries() {
    static auto* instance = new Registries;
    return *instance;
}

struct MessageHash {
    std::size_t operator()(const Log::Message& message) const {
        return platform::hashValues(message.text, message.sourceLocation);
    }
};

constexpr std::size_t maximumLoggedOnceMessages = 100;

/// Context's dictionary merged with the call's, the call's value winning on a shared key; when
/// only one side has one, that one.
std::optional<Attributes> mergedAttributes(std::optional<Attributes> context,
                                           std::optional<Attributes> call) {
    if (!context)
        return call;
    if (!call)
        return context;
    return merging(std::move(*context), *call, DictionaryMergeBehavior::new_);
}

template <typename Instances, typename Types>
Instances instancesOf(const Types& types, StaticString name) {
    Instances instances;
    instances.reserve(types.size());
    for (const auto& type : types)
        instances.push_back(type->make(name));
    return instances;
}

/// The types whose `shouldEnable` is true, in the given order; the others are dropped for good.
template <typename Types>
Types enabledTypes(const Types& types) {
    Types kept;
    for (const auto& type : types)
        if (type->shouldEnable())
            kept.push_back(type);
    return kept;
}

} // namespace

struct Log::State {
    platform::Locked<std::unordered_set<Message, MessageHash>> loggedOnceMessages;
    HeldActionQueue<Loggers> loggers{maximumHeldRecordsPerLog, &droppedHeldRecords};
    OSAllocatedUnfairLock<ActionQueue<TraceEmitters>> traceEmitters;
};

Log::Log(StaticString name, std::optional<std::string> messagePrefix,
         std::shared_ptr<const LogContextProviding> contextProvider, bool isDisabled)
    : name_(name), state_(std::make_shared<State>()), messagePrefix_(messagePrefix.value_or("")),
      contextProvider_(std::move(contextProvider)), isDisabledByInitializer_(isDisabled),
      hasNoTracers_(true) {
    if (isDisabled) {
        state_->loggers.configure({});
        state_->traceEmitters.configure({});
        return;
    }
    auto& registry = registries();
    hasNoTracers_ = registry.traceEmitterTypes.withLock([](const auto& queue) {
        auto* configured = std::get_if<ActionQueue<TraceEmitterTypes>::Configured>(&queue.state());
        return !configured || configured->value.empty();
    });

    registry.loggerTypes.enqueueOrExecute(
        [name, state = state_](const LoggerTypes& types) {
            state->loggers.configure(instancesOf<Loggers>(types, name));
        },
        /*droppable=*/false);
    registry.traceEmitterTypes.enqueueOrExecute([name, state = state_](const TraceEmitterTypes& types) {
        state->traceEmitters.configure(instancesOf<TraceEmitters>(types, name));
    });
}

// MARK: - Drop rules and delivery

bool Log::policyAllowsLogging() {
    return registries().loggerPolicy.withLock([](const auto& policy) { return policy->shouldLog(); });
}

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

void Log::deliver(Delivery delivery, Level level, std::string message, std::optional<LoggedError> error,
                  std::optional<UserIdentity> userIdentityOverride,
                  std::optional<Attributes> additionalUserAttributes, std::optional<Attributes> attributes,
                  SourceLocation location) const {
    std::string text = messagePrefix_.empty() ? std::move(message) : messagePrefix_ + message;
    if (contextProvider_) {
        // Asked afresh at each step, as a provider's answer may change between records.
        if (!userIdentityOverride)
            if (auto context = contextProvider_->logContext())
                userIdentityOverride = std::move(context->userIdentityOverride);
        if (auto context = contextProvider_->logContext())
            additionalUserAttributes = mergedAttributes(std::move(context->additionalUserAttributes),
                                                        std::move(additionalUserAttributes));
        if (auto context = contextProvider_->logContext())
            attributes = mergedAttributes(std::move(context->additionalAttributes), std::move(attributes));
    }
    state_->loggers.enqueueOrExecute([delivery, level, text = std::move(text), error = std::move(error),
                                      identity = std::move(userIdentityOverride),
                                      userAttributes = std::move(additionalUserAttributes),
                                      attributes = std::move(attributes),
                                      location = std::move(location)](const Loggers& loggers) {
        for (const auto& logger : loggers) {
            if (delivery == Delivery::record)
                logger->log(level, text, error, identity, userAttributes, attributes, location);
            else
                logger->reportAssertionFailure(text, error, identity, userAttributes, attributes, location);
        }
    });
}

void Log::write(Level level, std::string message, Options& options, const SourceLocation& location) const {
    if (isDropped())
        return;
    auto attributes = namespaced(options.attributes(), options.attributeKeyPrefix());
    deliver(Delivery::record, level, std::move(message), std::move(options.error),
            std::move(options.userIdentityOverride), std::move(options.additionalUserAttributes),
            std::move(attributes), location);
}

// MARK: - Entry points

void Log::info(std::string message, Options options, LogCallSite site) const {
    write(Level::info, std::move(message), options, site.location);
}
void Log::notice(std::string message, Options options, LogCallSite site) const {
    write(Level::notice, std::move(message), options, site.location);
}
void Log::warn(std::string message, Options options, LogCallSite site) const {
    write(Level::warn, std::move(message), options, site.location);
}
void Log::error(std::string message, Options options, LogCallSite site) const {
    write(Level::error, std::move(message), options, site.location);
}
void Log::critical(std::string message, Options options, LogCallSite site) const {
    write(Level::critical, std::move(message), options, site.location);
}

void Log::log(Level level, Autoclosure<std::string> message, Options options, LogCallSite site) const {
    if (level == Level::debug || isDropped())
        return;
    auto text = message();
    auto attributes = namespaced(options.attributes(), options.attributeKeyPrefix());
    deliver(Delivery::record, level, std::move(text), std::move(options.error),
            std::move(options.userIdentityOverride), std::move(options.additionalUserAttributes),
            std::move(attributes), std::move(site.location));
}

void Log::logOnce(Level level, std::string message, OnceOptions options, LogCallSite site) const {
    Message key{message, site.location};
    bool inserted = state_->loggedOnceMessages.withLock([&](auto& keys) {
        // Evicts even when the key is already present; which key goes is the set's business.
        if (keys.size() >= maximumLoggedOnceMessages)
            keys.erase(keys.begin());
        return keys.insert(std::move(key)).second;
    });
    if (!inserted || level == Level::debug || isDropped())
        return;
    auto attributes = namespaced(options.attributes(), options.attributeKeyPrefix());
    deliver(Delivery::record, level, std::move(message), std::move(options.error), std::nullopt, std::nullopt,
            std::move(attributes), std::move(site.location));
}

void Log::assertionFailure(std::string message, Options options, bool /*crashesWhenDebuggerNotAttached*/,
                           LogCallSite site) const {
    if (isDropped())
        return;
    auto attributes = namespaced(options.attributes(), options.attributeKeyPrefix());
    deliver(Delivery::assertionFailure, Level::error, std::move(message), std::move(options.error),
            std::move(options.userIdentityOverride), std::move(options.additionalUserAttributes),
            std::move(attributes), std::move(site.location));
}

void Log::assertThat(bool condition, Autoclosure<std::string> message, Options options,
                     LogCallSite site) const {
    if (condition)
        return;
    // The arguments are evaluated before the drop rules are applied.
    auto text = message();
    auto attributes = namespaced(options.attributes(), options.attributeKeyPrefix());
    if (isDropped())
        return;
    deliver(Delivery::assertionFailure, Level::error, std::move(text), std::move(options.error),
            std::move(options.userIdentityOverride), std::move(options.additionalUserAttributes),
            std::move(attributes), std::move(site.location));
}

void Log::debugAssertionFailure(std::string message, Options options, LogCallSite site) const {
    auto attributes = namespaced(options.attributes(), options.attributeKeyPrefix());
    if (isDropped())
        return;
    deliver(Delivery::record, Level::error, std::move(message), std::move(options.error),
            std::move(options.userIdentityOverride), std::move(options.additionalUserAttributes),
            std::move(attributes), std::move(site.location));
}

std::size_t Log::loggedOnceMessageCount() const {
    return state_->loggedOnceMessages.withLock([](const auto& keys) { return keys.size(); });
}

// MARK: - Process-wide

void Log::setUp(const std::vector<LoggerTypeRef>& loggers, const std::vector<TraceEmitterTypeRef>& tracers,
                const Attributes& attributes) {
    auto& registry = registries();

    auto keptLoggers = enabledTypes(loggers);
    for (const auto& type : keptLoggers)
        type->setUpLogging(attributes);
    registry.loggerTypes.configure(std::move(keptLoggers));

    auto keptTracers = enabledTypes(tracers);
    for (const auto& type : keptTracers)
        type->setUpTracing(attributes);
    registry.traceEmitterTypes.configure(std::move(keptTracers));
}

void Log::setUserInfo(std::optional<UserIdentity> userIdentity, Attributes attributes) {
    registries().loggerTypes.enqueueOrExecute(
        [identity = std::move(userIdentity), attributes = std::move(attributes)](const LoggerTypes& types) {
            for (const auto& type : types)
                type->setUser(identity, attributes);
        });
}

void Log::setFeatureFlagEvaluated(std::string flagName, bool flagValue, std::string serviceID,
                                  std::optional<UserIdentity> userIdentityOverride,
                                  std::optional<Attributes> additionalUserAttributes,
                                  SourceLocation sourceLocation) {
    if (!policyAllowsLogging())
        return;
    registries().loggerTypes.enqueueOrExecute(
        [flagName = std::move(flagName), flagValue, serviceID = std::move(serviceID),
         identity = std::move(userIdentityOverride), userAttributes = std::move(additionalUserAttributes),
         location = std::move(sourceLocation)](const LoggerTypes& types) {
            for (const auto& type : types)
                type->setFeatureFlagEvaluated(flagName, flagValue, serviceID, identity, userAttributes,
                                              location);
        });
}

void Log::setExperimentLayerValueEvaluatedErased(std::string layerName, std::string key, AttributeValue value,
                                                 std::optional<UserIdentity> userIdentityOverride,
                                                 std::optional<Attributes> additionalUserAttributes,
                                                 SourceLocation sourceLocation) {
    if (!policyAllowsLogging())
        return;
    registries().loggerTypes.enqueueOrExecute(
        [layerName = std::move(layerName), key = std::move(key), value = std::move(value),
         identity = std::move(userIdentityOverride), userAttributes = std::move(additionalUserAttributes),
         location = std::move(sourceLocation)](const LoggerTypes& types) {
            for (const auto& type : types)
                type->setExperimentLayerValueEvaluated(layerName, key, value, identity, userAttributes,
                                                       location);
        });
}

std::uint64_t Log::droppedHeldRecordCount() {
    return droppedHeldRecords.load(std::memory_order_relaxed);
}

// MARK: - Test hooks

namespace testing {

void resetLoggingForTesting() {
    auto& registry = registries();
    registry.loggerTypes.resetForTesting();
    registry.traceEmitterTypes.updateValue({});
    registry.loggerPolicy.store(std::make_unique<DefaultLoggerPolicy>());
    droppedHeldRecords.store(0);
}

void setLoggerPolicyForTesting(std::unique_ptr<const LoggerPolicy> policy) {
    registries().loggerPolicy.store(std::move(policy));
}

} // namespace testing
} // namespace vtr
