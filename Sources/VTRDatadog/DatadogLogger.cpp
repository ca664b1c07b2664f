/*
 * Turns log records into events for a log-collection client, adding context gathered across the
 * process. setUpLogging configures the named client instance and begins following the application
 * state, while flag and experiment evaluations fill shared maps once their collection is switched
 * on. Each record passes through send, which copies the current state on the calling thread and
 * leaves the building of attributes to a callback run later. Loggers differ only by name: they
 * share the client instance and the process state.
 */
#include "VTRDatadog/DatadogLogger.h"

#include "APIClient/Pinning/CertificatePinningURLSession.h"
#include "AppGroupSharedData/AppGroupSharedData.h"
#include "BuildInfo/BuildInfo.h"
#include "CoreToolbelt/StringHelpers.h"
#include "DeviceUI/DefaultApplicationStateObserver.h"
#include "VTRDiagnosticsRecord/AttributeJSON.h"
#include "VTRDiagnosticsRecord/DiagnosticsFlags.h"
#include "VTRDiagnosticsRecord/DiagnosticsSettings.h"
#include "VTRDiagnosticsRecord/SpoolDropReports.h"
#include "VTRLogging/ForegroundIntervalID.h"
#include "VTRLogging/Log.h"

#include "Platform/Combine/Combine.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Foundation/Locked.h"

#include <atomic>
#include <random>

namespace vtr {

namespace logcollection = platform::logcollection;
using platform::coding::Object;
using platform::coding::Value;

namespace {

/// The process-wide state of the back-end; each part under its own lock, none held with another.
struct ProcessState {
    // Empty until the first state arrives from the main queue; records sent before then carry no
    // application state.
    platform::Locked<std::optional<ApplicationState>> applicationState;
    // These switches are atomics apart from the maps, so that an evaluation or a record can skip
    // the map's lock while collection is off.
    std::atomic<bool> collectsFeatureFlags{false};
    std::atomic<bool> collectsExperimentLayers{false};
    // Service name to flag name to last value seen; a repeated evaluation overwrites the earlier
    // one.
    platform::Locked<std::map<std::string, std::map<std::string, bool>>> featureFlags;
    platform::Locked<std::map<std::string, Value>> experimentLayers;
    /// Resolved at set-up; records before it carry no foreground interval.
    platform::Locked<std::shared_ptr<ForegroundIntervalID>> foregroundIntervalID;
    // Holds the subscription for the life of the process, since letting it go would end the state
    // updates.
    platform::Locked<platform::combine::AnyCancellable> stateSubscription;
};

ProcessState& processState() {
    // Never destroyed: records may arrive from other statics' destructors.
    static auto* state = new ProcessState;
    return *state;
}

const Log& datadogLog() {
    static const Log log("datadog");
    return log;
}

DatadogLogger& featureFlagsLogger() {
    // Created at the first evaluation and never destroyed, so it too stays usable during static
    // destruction.
    static auto* logger = new DatadogLogger("feature-flags");
    return *logger;
}

// Looks the client up by name at each call, so set-up, user info and loggers all reach the same
// instance.
std::shared_ptr<logcollection::Instance> instance() {
    return logcollection::Instance::named(DatadogLogger::instanceName());
}

logcollection::Level clientLevel(LogLevel level) {
    switch (level) {
    case LogLevel::debug:
        return logcollection::Level::debug;
    case LogLevel::info:
        return logcollection::Level::info;
    case LogLevel::notice:
        return logcollection::Level::notice;
    case LogLevel::warn:
        return logcollection::Level::warn;
    case LogLevel::error:
        return logcollection::Level::error;
    case LogLevel::critical:
        return logcollection::Level::critical;
    }
    // A value outside the enumerators is sent as info rather than dropped.
    return logcollection::Level::info;
}

std::string applicationStateText(const ApplicationState& state) {
    return std::visit(
        [](const auto& value) -> std::string {
            using Case = std::decay_t<decltype(value)>;
            // The inactive state is split in two by direction: on the way to active it reads
            // "becoming_active", otherwise "inactive". A case not listed here falls through to
            // "unknown".
            if constexpr (std::is_same_v<Case, ApplicationState::Inactive>)
                return value.isBecomingActive ? "becoming_active" : "inactive";
            else if constexpr (std::is_same_v<Case, ApplicationState::Active>)
                return "active";
            else if constexpr (std::is_same_v<Case, ApplicationState::Background>)
                return "background";
            else
                return "unknown";
        },
        state.value());
}

/// Flag names and layer texts as they are collected.
std::string collectedName(const std::string& name) {
    return removingPrefixes(name, {"convora-ios", "convora_ios", "convora", "ios", "-", "_"});
}

void setOrRemove(logcollection::Attributes& attributes, const std::string& key,
                 const std::optional<std::string>& value) {
    // An absent value erases the key instead of leaving it, so that a caller's attribute of the
    // same name cannot pass for the real one.
    if (value)
        attributes.insert_or_assign(key, *value);
    else
        attributes.erase(key);
}

/// What a remote-log record carries besides its level and text, read when it is logged; its
/// attributes are built from it on the spool's writer thread, so that the logging thread pays for
/// copies of what is present and nothing more. The parts most records lack are kept apart, made
/// only when present.
struct RecordContext {
    // Held through one shared pointer, so a plain record carries a null pointer instead of seven
    // empty optionals, and copying the context does not copy the maps.
    struct Occasional {
        std::optional<Attributes> attributes;
        std::optional<std::map<std::string, std::map<std::string, bool>>> featureFlags;
        std::optional<std::map<std::string, Value>> experimentLayers;
        std::optional<LoggedError> error;
        std::optional<SourceLocation> source;
        std::optional<Attributes> additionalUserAttributes;
        std::optional<LogUserIdentity> userIdentityOverride;
    };
    std::optional<ApplicationState> applicationState;
    std::shared_ptr<const std::string> foregroundInterval;
    std::shared_ptr<const Occasional> occasional;

    /// The record's attributes and error, as the intake receives them.
    void addTo(logcollection::LogEvent& event) const {
        auto& attributes = event.attributes;
        static const Occasional none;
        const auto& occasional = this->occasional ? *this->occasional : none;
        // This assignment replaces the whole attribute set, so it has to come first. The entries
        // added afterwards win over record attributes with the same key.
        if (occasional.attributes)
            attributes = attributesJSON(*occasional.attributes);
        setOrRemove(attributes, "ios_app_state",
                    applicationState ? std::optional(applicationStateText(*applicationState)) : std::nullopt);
        if (foregroundInterval)
            attributes.insert_or_assign("ios.foreground_interval_id", *foregroundInterval);
        // Builds one nested object per service: flag "x" evaluated true under "account" gives
        // {"account": {"x": true}}. Map keys are unique, so appending without a check cannot
        // repeat a name.
        if (occasional.featureFlags) {
            Object flags;
            for (const auto& [service, values] : *occasional.featureFlags) {
                Object serviceFlags;
                for (const auto& [flag, value] : values)
                    serviceFlags.appendUnchecked(flag, value);
                flags.appendUnchecked(service, Value(std::move(serviceFlags)));
            }
            attributes.insert_or_assign("ios.feature_flags", Value(std::move(flags)));
        }
        if (occasional.experimentLayers) {
            Object layers;
            for (const auto& [key, value] : *occasional.experimentLayers)
                layers.appendUnchecked(key, value);
            attributes.insert_or_assign("ios.experiments", Value(std::move(layers)));
        }
        // The error goes out twice: domain and code as flat attributes, and an object in the
        // event's error field that also holds the description. Domain and code are read once so
        // that both agree.
        if (occasional.error) {
            const auto domain = occasional.error->domain();
            const auto code = static_cast<std::int64_t>(occasional.error->code());
            attributes.insert_or_assign("ios.error.domain", domain);
            attributes.insert_or_assign("ios.error.code", code);
            event.error = Value(
                Object{{"description", occasional.error->description()}, {"domain", domain}, {"code", code}});
        }
        if (occasional.source) {
            attributes.insert_or_assign("ios.source.file", occasional.source->file);
            attributes.insert_or_assign("ios.source.line", occasional.source->line);
            attributes.insert_or_assign("ios.source.function", occasional.source->function);
        }
        // Each key gains the user prefix, so "plan" becomes "usr.plan" and cannot replace a record
        // attribute named "plan".
        if (occasional.additionalUserAttributes)
            for (const auto& [key, value] : *occasional.additionalUserAttributes)
                attributes.insert_or_assign("usr." + key, attributeJSON(value));
        // Applied last so that the override beats "usr.id" and "usr.account_id" from the
        // attributes above. An override lacking one of the two removes that key, so that an
        // identity is not mixed from two sources.
        if (const auto& identity = occasional.userIdentityOverride) {
            setOrRemove(attributes, "usr.id", identity->id);
            setOrRemove(attributes, "usr.account_id", identity->accountID);
        }
    }
};

} // namespace

// The client logger is made here from the shared instance; the options are the same for each
// logger and only the name varies.
DatadogLogger::DatadogLogger(StaticString name)
    : name_(name), logger_(instance()->makeLogger({.name = std::string(name.view()),
                                                   .service = std::nullopt,
                                                   .remoteSampleRate = 100,
                                                   .remoteLogThreshold = logcollection::Level::info,
                                                   .networkInfoEnabled = true,
                                                   .bundleWithRUMEnabled = true,
                                                   .bundleWithTraceEnabled = true})) {}

// The name is settled once per process from the application being run, which keeps the browser's
// client instance apart from the chat app's.
const std::string& DatadogLogger::instanceName() {
    static const std::string name =
        BuildInfo::application() == BuildInfo::Application::ferne ? "com.veltra.ferne" : "com.veltra.chat";
    return name;
}

bool DatadogLogger::shouldEnable() {
    // The gate is a kill switch: when it is on this returns false, and when it is off logging is
    // enabled.
    return !Container::diagnosticsFlags()()->gate("convora-ios-datadog-disabled");
}

// Runs in a fixed order: the instance is initialized, its logs are enabled with the options chosen
// from the gates, and then the global attributes, drop reports and state tracking are added to it.
void DatadogLogger::setUpLogging(const Attributes& attributes) {
    const bool browser = BuildInfo::application() == BuildInfo::Application::ferne;
    logcollection::Configuration configuration{
        .clientToken =
            diagnosticsSetting(browser ? "FERNE_LOG_CLIENT_TOKEN_FERNE" : "FERNE_LOG_CLIENT_TOKEN_CONVORA")
                .value_or(""),
        .environment = "release",
        .service = std::nullopt,
        .intake = diagnosticsURLSetting("FERNE_LOG_INTAKE_URL"),
        .session = certificatePinningURLSession(),
        .spoolName = spoolName,
        .serverDateProvider = std::make_shared<DeviceTimeServerDateProvider>(),
    };
    instance()->initialize(std::move(configuration), logcollection::TrackingConsent::granted);

    auto& flags = *Container::diagnosticsFlags()();
    logcollection::LogsConfiguration logs;
    if (flags.gate("ios_heavy_traffic_log_sampling")) {
        // One draw per process: about one process in five sends its records.
        std::random_device source;
        // Drawing 1 to 4 installs a mapper that answers nothing for each record, while 0 leaves
        // the mapper unset. The draw happens here and not inside the mapper, so a process sends
        // either all its records or none.
        if (std::uniform_int_distribution<int>(0, 4)(source) != 0)
            logs.eventMapper = [](logcollection::LogEvent) -> std::optional<logcollection::LogEvent> {
                return std::nullopt;
            };
    }
    // The custom endpoint needs both the gate and a configured base URL; without either it stays
    // unset. A base path of /x gives /x/ces/v1/telemetry/intake.
    if (flags.gate("convora-ios-use-datadog-custom-endpoint"))
        if (const auto base = diagnosticsURLSetting("FERNE_MAKER_BASE_URL"))
            logs.customEndpoint = base->appendingPathComponent("ces")
                                      .appendingPathComponent("v1")
                                      .appendingPathComponent("telemetry")
                                      .appendingPathComponent("intake");
    instance()->enableLogs(std::move(logs));
    updateGlobalAttributes(attributes);
    if (auto* spool = instance()->spool())
        reportSpoolDrops(*spool, datadogLog());

    processState().foregroundIntervalID.store(Container::foregroundIntervalID()());
    // The observer lives on the main queue; its states are stored for the records of any thread.
    platform::MainQueue::shared().dispatch([] {
        // An exception must not escape into the main queue, so failing to get the observer costs
        // only this attribute.
        try {
            auto observer = Container::applicationStateObserver()()->value();
            if (!observer)
                return;
            auto subscription = observer->statePublisher().sink(
                [](const ApplicationState& state) { applicationStateDidChange(state); });
            // Only the finished subscription is moved in under the lock; subscribing itself
            // happens outside it, so a state delivered at once does not run while the lock is
            // held.
            processState().stateSubscription.withLock(
                [&](platform::combine::AnyCancellable& kept) { kept = std::move(subscription); });
        } catch (...) {
            // Records go on without an application state.
        }
    });
}

void DatadogLogger::applicationStateDidChange(const ApplicationState& state) {
    processState().applicationState.store(state);
}

void DatadogLogger::setUser(const std::optional<LogUserIdentity>& userIdentity,
                            const Attributes& attributes) {
    // The caller's attributes form the base, and the identity's account then overrides an
    // "account_id" among them.
    auto extraInfo = attributesJSON(attributes);
    std::optional<std::string> id;
    if (userIdentity) {
        if (userIdentity->accountID)
            extraInfo.insert_or_assign("account_id", *userIdentity->accountID);
        id = userIdentity->id;
    }
    // With no identity, or one without an id, the device identifier takes its place, so records
    // from a signed-out user can still be grouped by device.
    if (!id)
        id = Container::appGroupSharedData()()->deviceId().rawValue;
    instance()->setUserInfo(std::move(id), std::nullopt, std::move(extraInfo));
}

void DatadogLogger::updateGlobalAttributes(const Attributes& attributes) {
    // Adds or updates one key at a time; keys missing from the argument are not removed.
    for (const auto& [key, value] : attributes)
        instance()->addAttribute(key, attributeJSON(value));
}

// Maps the three known service IDs to the short names used as keys in the collected flags. An
// unknown ID raises a debug assertion and is then used unchanged, so its flags are still
// collected.
std::string DatadogLogger::sanitizedFeatureFlagServiceID(const std::string& serviceID) {
    if (serviceID == "AccountFeatureFlags")
        return "account";
    if (serviceID == "StatsigFeatureFlags")
        return "statsig";
    if (serviceID == "LocalFeatureFlags")
        return "local";
    datadogLog().debugAssertionFailure(
        "Unknown feature flag service ID " + serviceID, {},
        LogCallSite(SourceLocation{__FILE__, __LINE__, "sanitizedFeatureFlagServiceID"}));
    return serviceID;
}

void DatadogLogger::setFeatureFlagEvaluated(const FeatureFlagEvaluation& evaluation) {
    if (processState().collectsFeatureFlags.load()) {
        // The service name is worked out before the lock is taken, which keeps the logging done
        // for an unknown ID outside it.
        const auto service = sanitizedFeatureFlagServiceID(evaluation.serviceID);
        processState().featureFlags.withLock([&](auto& flags) {
            flags[service].insert_or_assign(collectedName(evaluation.flagName), evaluation.flagValue);
        });
    }
    // Logged after the map is updated, so with collection on this record already carries the new
    // value. The message and "service_id" keep the original names; only the map uses the shortened
    // ones. At debug level the source location passed here is not attached, because log asks for
    // it only from warn upwards.
    featureFlagsLogger().log(
        LogRecord{.level = LogLevel::debug,
                  .message = evaluation.flagName + ": " + (evaluation.flagValue ? "true" : "false"),
                  .userIdentityOverride = evaluation.userIdentityOverride,
                  .additionalUserAttributes = evaluation.additionalUserAttributes,
                  .attributes = Attributes{{"service_id", evaluation.serviceID}},
                  .sourceLocation = evaluation.sourceLocation});
}

void DatadogLogger::setExperimentLayerValueEvaluated(const ExperimentLayerValueEvaluation& evaluation) {
    // Layer and key are joined before prefixes are removed, so only the start of the layer name
    // can be shortened: layer "home" and key "color" are collected as "home.color".
    const auto text = evaluation.layerName + "." + evaluation.key;
    if (processState().collectsExperimentLayers.load())
        processState().experimentLayers.withLock([&](auto& layers) {
            layers.insert_or_assign(collectedName(text), attributeJSON(evaluation.value));
        });
    // Unlike a flag evaluation, this record has no attributes of its own, since the message
    // already names the layer and key.
    featureFlagsLogger().log(LogRecord{.level = LogLevel::debug,
                                       .message = text + ": " + evaluation.value.description(),
                                       .userIdentityOverride = evaluation.userIdentityOverride,
                                       .additionalUserAttributes = evaluation.additionalUserAttributes,
                                       .sourceLocation = evaluation.sourceLocation});
}

// Switching off stops both collecting and attaching but does not clear the map; switching on again
// attaches the values gathered earlier.
void DatadogLogger::setCollectsFeatureFlags(bool on) {
    processState().collectsFeatureFlags.store(on);
}

void DatadogLogger::setCollectsExperimentLayers(bool on) {
    processState().collectsExperimentLayers.store(on);
}

void DatadogLogger::log(const LogRecord& record) {
    // The source location is attached from warn upwards, which spares debug and info records the
    // extra allocation when they have nothing else to carry.
    send(record, record.level, record.message, record.level >= LogLevel::warn);
}

void DatadogLogger::reportAssertionFailure(const LogRecord& record) {
    const auto& location = record.sourceLocation;
    send(record, LogLevel::critical,
         "Assertion Failure (" + location.file + ":" + std::to_string(location.line) + " " +
             location.function + ") " + record.message,
         true);
}

// Takes level and message apart from the record, so that an assertion failure can replace both
// without copying the record. The state is read here, at the time of logging, since it may have
// changed by the time the callback runs.
void DatadogLogger::send(const LogRecord& record, LogLevel level, std::string_view message,
                         bool withSource) const {
    auto& state = processState();
    RecordContext context{.applicationState = state.applicationState.load()};
    // Null until setUpLogging has stored it, in which case the interval is left out.
    if (const auto foregroundInterval = state.foregroundIntervalID.load())
        context.foregroundInterval = foregroundInterval->sharedCurrentValue();
    // Each switch is read once, so the decision to allocate and the filling below agree even if
    // another thread flips it in between.
    const bool collectsFlags = state.collectsFeatureFlags.load();
    const bool collectsLayers = state.collectsExperimentLayers.load();
    if (record.attributes || collectsFlags || collectsLayers || record.error || withSource ||
        record.additionalUserAttributes || record.userIdentityOverride) {
        auto occasional = std::make_shared<RecordContext::Occasional>(
            RecordContext::Occasional{.attributes = record.attributes,
                                      .error = record.error,
                                      .additionalUserAttributes = record.additionalUserAttributes,
                                      .userIdentityOverride = record.userIdentityOverride});
        // Copies the whole map under its lock, so the callback works on a snapshot that later
        // evaluations cannot alter.
        if (collectsFlags)
            occasional->featureFlags = state.featureFlags.load();
        if (collectsLayers)
            occasional->experimentLayers = state.experimentLayers.load();
        if (withSource)
            occasional->source = record.sourceLocation;
        // From here on the parts are const and shared, so the callback can read them on another
        // thread without a lock.
        context.occasional = std::move(occasional);
    }
    // The callback owns its context and captures neither the record nor this logger, so both may
    // be gone when it runs. The record's own date is passed on, so a delay in writing does not
    // shift its time.
    logger_->log(clientLevel(level), record.date, message,
                 [context = std::move(context)](logcollection::LogEvent& event) { context.addTo(event); });
}

} // namespace vtr
