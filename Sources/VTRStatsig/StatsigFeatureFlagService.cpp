/*
 * Answers flag, config, experiment and layer reads from the flag client that `StatsigService`
 * holds, and wires the shared service and its managers into the container. A read travels from a
 * flag object through its manager to the service, then to the frozen values, which reach the
 * client through `ProcessWideClientAccess`. A user switch takes two steps: `setUser` or `reset`
 * stores the user, and a later load or reload moves the client to it. The three load methods
 * differ in whether a failure reaches the caller and in which frozen values they drop.
 */
#include "VTRStatsig/StatsigFeatureFlagService.h"

#include "Flagpole/FlagpoleLog.h"

#include <exception>

namespace vtr {

namespace statsig = platform::statsig;

// The local shared pointer keeps the client alive for the whole call. With no client yet the gate
// reads as false, so a caller can't tell "off" from "not started".
bool ProcessWideClientAccess::checkGate(const std::string& name) const {
    auto client = statsigService->client();
    return client ? client->checkGate(name) : false;
}

bool ProcessWideClientAccess::checkGateWithoutLoggingExposure(const std::string& name) const {
    auto client = statsigService->client();
    return client ? client->checkGateWithExposureLoggingDisabled(name) : false;
}

// A missing client gives a default-built config rather than an error, so readers fall back to
// their own default values.
statsig::DynamicConfig ProcessWideClientAccess::getDynamicConfig(const std::string& name) const {
    auto client = statsigService->client();
    return client ? client->getDynamicConfig(name) : statsig::DynamicConfig();
}

statsig::DynamicConfig ProcessWideClientAccess::getExperiment(const std::string& name) const {
    auto client = statsigService->client();
    return client ? client->getExperiment(name) : statsig::DynamicConfig();
}

statsig::DynamicConfig
ProcessWideClientAccess::getExperimentWithExposureLoggingDisabled(const std::string& name) const {
    auto client = statsigService->client();
    return client ? client->getExperimentWithExposureLoggingDisabled(name) : statsig::DynamicConfig();
}

statsig::Layer ProcessWideClientAccess::getLayer(const std::string& name) const {
    auto client = statsigService->client();
    return client ? client->getLayer(name) : statsig::Layer();
}

// Same fallback as `getLayer`; only the client call differs.
statsig::Layer ProcessWideClientAccess::getLayerWithExposureLoggingDisabled(const std::string& name) const {
    auto client = statsigService->client();
    return client ? client->getLayerWithExposureLoggingDisabled(name) : statsig::Layer();
}

StatsigFeatureFlagService::StatsigFeatureFlagService()
    : StatsigFeatureFlagService(Container::statsigService()()) {}

// `statsigService` is moved into the member first, so `frozen_` must be built from the member
// `statsigService_`, not from the emptied parameter. This relies on `statsigService_` being
// declared before `frozen_`. The pointer must not be null, as the body dereferences it.
StatsigFeatureFlagService::StatsigFeatureFlagService(std::shared_ptr<StatsigService> statsigService)
    : statsigService_(std::move(statsigService)),
      frozen_(ProcessWideClientAccess{statsigService_}, StaleValueWarning{},
              std::make_shared<const StatsigExperimentLayerValueAccessLogger>()) {
    // Once this returns in the thread that wins the start, the client has been made, though its
    // own initialisation may still be running.
    statsigService_->startIfNeeded();
}

// A failed update is logged and ends here, so the awaiting caller sees a normal return either way.
// Frozen values aren't touched: a value already frozen stays as it was even after a successful
// load.
platform::Awaitable<void> StatsigFeatureFlagService::loadFlags() {
    try {
        co_await statsigService_->updateUser();
    } catch (...) {
        flagpoleLog().error("Failed to load Statsig flags", {.error = LoggedError(std::current_exception())});
    }
}

platform::Awaitable<void> StatsigFeatureFlagService::forceReloadAllFlags() {
    std::exception_ptr failure;
    try {
        co_await statsigService_->updateUser();
    } catch (...) {
        failure = std::current_exception();
    }
    // On failure the exception goes on to the caller before any value is forgotten, so the frozen
    // values stay as they were.
    if (failure) {
        flagpoleLog().error("Failed to reload Statsig flags", {.error = LoggedError(failure)});
        std::rethrow_exception(failure);
    }
    frozen_.forgetAllFlags();
}

// `flags` is taken by value because the coroutine uses it after the suspension, when a caller's
// temporary could be gone.
platform::Awaitable<void> StatsigFeatureFlagService::forceReload(std::vector<StatsigFeatureFlag> flags) {
    try {
        co_await statsigService_->updateUser();
    } catch (...) {
        flagpoleLog().error("Failed to reload Statsig flags",
                            {.error = LoggedError(std::current_exception())});
    }
    // Runs after a failed update too, unlike in `forceReloadAllFlags`: the error is only logged,
    // and the named flags are forgotten in both cases.
    frozen_.forgetFlags(flags);
}

// Passing no user also removes the persisted user fields and updates the analytics user at once;
// only the client waits for the next load.
void StatsigFeatureFlagService::reset() {
    statsigService_->setStatsigUser(std::nullopt);
}

void StatsigFeatureFlagService::setUser(const std::optional<FeatureFlagUser>& user) {
    statsigService_->setStatsigUser(StatsigServiceUser::from(user));
}

// The function-local static is built on first call, so no other static object's initialisation
// order matters. Resolving the entry builds the service, which in turn resolves "statsigService"
// and starts the client.
const platform::Factory<StatsigFeatureFlagService>& Container::statsigFeatureFlagService() {
    static const platform::Factory<StatsigFeatureFlagService> factory(
        "statsigFeatureFlagService", platform::Scope::singleton,
        [] { return std::make_shared<StatsigFeatureFlagService>(); });
    return factory;
}

// This manager and the two below resolve the same singleton service, so they share one set of
// frozen values and a reload through one affects what the others read.
const platform::Factory<FeatureFlagManager<StatsigFeatureFlag>>& Container::statsigFeatureFlagManager() {
    static const platform::Factory<FeatureFlagManager<StatsigFeatureFlag>> factory(
        "statsigFeatureFlagManager", platform::Scope::singleton, [] {
            return std::make_shared<FeatureFlagManager<StatsigFeatureFlag>>(statsigFeatureFlagService()());
        });
    return factory;
}

const platform::Factory<RemoteConfigManager<StatsigRemoteConfig>>& Container::remoteConfigManager() {
    static const platform::Factory<RemoteConfigManager<StatsigRemoteConfig>> factory(
        "remoteConfigManager", platform::Scope::singleton, [] {
            return std::make_shared<RemoteConfigManager<StatsigRemoteConfig>>(statsigFeatureFlagService()());
        });
    return factory;
}

const platform::Factory<ExperimentManager<StatsigExperiment, StatsigExperimentLayer>>&
Container::experimentManager() {
    static const platform::Factory<ExperimentManager<StatsigExperiment, StatsigExperimentLayer>> factory(
        "experimentManager", platform::Scope::singleton, [] {
            return std::make_shared<ExperimentManager<StatsigExperiment, StatsigExperimentLayer>>(
                statsigFeatureFlagService()());
        });
    return factory;
}

bool StatsigFeatureFlag::operator()(LogCallSite site) const {
    return Container::statsigFeatureFlagManager()()->bool_(*this, std::move(site));
}

// Goes through the manager to its service, so the layer comes from the frozen values rather than
// straight from the client.
StatsigExperimentLayerWrapper StatsigExperimentLayer::wrappedValue() const {
    return Container::experimentManager()()->service()->experimentLayer(*this);
}

// Bypasses the managers and the frozen values: the exposure is queued on the service queue with
// the layer this wrapper holds, and the call returns before it is recorded.
void StatsigExperimentLayerWrapper::manuallyLogExposure(const std::string& parameterName) const {
    Container::statsigService()()->manuallyLogExposure(layer_, parameterName);
}

} // namespace vtr
