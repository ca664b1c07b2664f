// The flag client's public face: reads from the values held, the exposures they record, and
// layers. The state behind it is `detail::ClientCore` (ClientCore.h says which lock guards what).

#include "Platform/Statsig/StatsigClient.h"

#include "Platform/Statsig/ClientCore.h"

#include <utility>

namespace platform::statsig {

using coding::Object;
using coding::Value;

// ---- Layer ----

void Layer::logParameterExposure(const std::string& parameterName, bool isManual) const {
    // The layer holds its client weakly, so keeping a layer does not keep the core alive. A
    // default-constructed layer has no client and records nothing.
    auto client = client_.lock();
    if (!client)
        return;
    // All the values are text, flags included, and a missing experiment is sent as an empty
    // string.
    Object metadata{{"config", name_},
                    {"ruleID", ruleID_},
                    {"allocatedExperiment", allocatedExperimentName_.value_or("")},
                    {"parameterName", parameterName},
                    {"isExplicitParameter", explicitParameters_.contains(parameterName) ? "true" : "false"}};
    // Set for manual exposures only; an automatic one lacks the key instead of carrying "false".
    if (isManual)
        metadata.set("isManualExposure", "true");
    client->logExposure("flag::layer_exposure", std::move(metadata));
}

// ---- StatsigClient ----

std::shared_ptr<StatsigClient> StatsigClient::make(std::string clientKey, StatsigUser user,
                                                   StatsigOptions options, StatsigCompletion completion) {
    auto core = std::make_shared<detail::ClientCore>(std::move(clientKey), std::move(options));
    // The user must be in place before `start`, which reads the held user and generation for the
    // first fetch.
    core->switchTo(std::move(user));
    std::shared_ptr<StatsigClient> client(new StatsigClient(core));
    core->start(std::move(completion));
    return client;
}

StatsigClient::StatsigClient(std::shared_ptr<detail::ClientCore> core) : core_(std::move(core)) {}

// Releasing `core_` would not be enough: the loops and fetches hold shared pointers to the core
// and could keep it running, so it is told to stop.
StatsigClient::~StatsigClient() {
    core_->shutDown();
}

namespace {

// Tells a name missing from loaded values (`unrecognized`) from a read made before there were any
// values (`uninitialized`).
EvaluationReason reasonFor(bool found, const detail::ClientCore::Snapshot& snapshot) {
    if (found)
        return snapshot.source;
    return snapshot.values ? EvaluationReason::unrecognized : EvaluationReason::uninitialized;
}

} // namespace

// An unknown gate reads as false and is still recorded, with an empty rule ID.
bool StatsigClient::checkGate(const std::string& gateName) {
    // One snapshot serves the whole call, so the value and the rule ID come from the same answer
    // even if a fetch finishes in between. `gate` points into its values and must not outlive it.
    const auto snapshot = core_->snapshot();
    const detail::Values::Gate* gate = nullptr;
    if (snapshot.values) {
        auto found = snapshot.values->gates.find(gateName);
        gate = found != snapshot.values->gates.end() ? &found->second : nullptr;
    }
    const bool value = gate && gate->value;
    core_->logExposure("flag::gate_exposure", Object{{"gate", gateName},
                                                     {"gateValue", value ? "true" : "false"},
                                                     {"ruleID", gate ? gate->ruleID : std::string()}});
    return value;
}

// Gives the same answer as `checkGate` but queues no event.
bool StatsigClient::checkGateWithExposureLoggingDisabled(const std::string& gateName) {
    const auto snapshot = core_->snapshot();
    if (!snapshot.values)
        return false;
    auto found = snapshot.values->gates.find(gateName);
    return found != snapshot.values->gates.end() && found->second.value;
}

namespace {

// The result owns copies of the entry's data, so it does not change when later values arrive. An
// unknown name gives a config without parameters, whose reads all return their defaults.
DynamicConfig configFrom(const std::string& name, const detail::ClientCore::Snapshot& snapshot) {
    if (snapshot.values) {
        if (auto found = snapshot.values->configs.find(name); found != snapshot.values->configs.end())
            return DynamicConfig(name, found->second.value, found->second.ruleID, found->second.groupName,
                                 snapshot.source);
    }
    return DynamicConfig(name, {}, "", std::nullopt, reasonFor(false, snapshot));
}

} // namespace

// The exposure is recorded on each call, whether or not a parameter is read afterwards, and also
// for an unknown name.
DynamicConfig StatsigClient::getDynamicConfig(const std::string& configName) {
    auto config = configFrom(configName, core_->snapshot());
    core_->logExposure("flag::config_exposure", Object{{"config", configName}, {"ruleID", config.ruleID()}});
    return config;
}

// Experiments are looked up among the configs and recorded as config exposures.
DynamicConfig StatsigClient::getExperiment(const std::string& experimentName) {
    return getDynamicConfig(experimentName);
}

DynamicConfig StatsigClient::getExperimentWithExposureLoggingDisabled(const std::string& experimentName) {
    return configFrom(experimentName, core_->snapshot());
}

namespace {

// A layer that was not found also gets the client link and the logging flag, but having no
// parameters it records nothing when read.
Layer layerFrom(const std::string& name, const detail::ClientCore::Snapshot& snapshot,
                std::weak_ptr<detail::ClientCore> client, bool logsExposures) {
    if (snapshot.values) {
        if (auto found = snapshot.values->layers.find(name); found != snapshot.values->layers.end()) {
            const auto& entry = found->second;
            return Layer(name, entry.value, entry.ruleID, entry.allocatedExperimentName,
                         entry.explicitParameters, snapshot.source, std::move(client), logsExposures);
        }
    }
    return Layer(name, {}, "", std::nullopt, {}, reasonFor(false, snapshot), std::move(client),
                 logsExposures);
}

} // namespace

// Nothing is recorded here: `Layer::getValue` records an exposure for each read of a present
// parameter.
Layer StatsigClient::getLayer(const std::string& layerName) {
    return layerFrom(layerName, core_->snapshot(), core_, true);
}

// The layer still carries the client link; the false flag is what keeps its reads from being
// recorded.
Layer StatsigClient::getLayerWithExposureLoggingDisabled(const std::string& layerName) {
    return layerFrom(layerName, core_->snapshot(), core_, false);
}

void StatsigClient::updateUser(StatsigUser user, StatsigCompletion completion) {
    core_->updateUser(std::move(user), std::move(completion));
}

void StatsigClient::refreshCache(StatsigCompletion completion) {
    core_->refreshCache(std::move(completion));
}

StatsigUser StatsigClient::currentUser() const {
    return core_->currentUser();
}

// Without a value the event has no "value" field. Without a user it carries the one current when
// it is queued, not when it is sent.
void StatsigClient::logEvent(const std::string& eventName, coding::Object metadata,
                             std::optional<StatsigUser> user) {
    core_->enqueue(eventName, std::nullopt, std::move(metadata), user);
}

void StatsigClient::logEvent(const std::string& eventName, const std::string& value, coding::Object metadata,
                             std::optional<StatsigUser> user) {
    core_->enqueue(eventName, Value(value), std::move(metadata), user);
}

// A NaN or infinite value cannot be written as JSON, so `enqueue` logs and drops that event.
void StatsigClient::logEvent(const std::string& eventName, double value, coding::Object metadata,
                             std::optional<StatsigUser> user) {
    core_->enqueue(eventName, Value(value), std::move(metadata), user);
}

// Works on a copy linked to this client, so the exposure goes here even if the layer came from
// another client or from none. The layer's own logging flag plays no part.
void StatsigClient::manuallyLogLayerParameterExposure(const Layer& layer, const std::string& parameterName) {
    Layer linked = layer;
    linked.client_ = core_;
    linked.logParameterExposure(parameterName, true);
}

// `done` runs once the queue has been emptied or a batch could not be delivered, so its call does
// not prove that the events arrived. If a sender is already at work, `done` waits for that one.
void StatsigClient::flush(std::function<void()> done) {
    core_->flush(std::move(done));
}

StatsigMetadata StatsigClient::metadata() const {
    return core_->metadata();
}

} // namespace platform::statsig
