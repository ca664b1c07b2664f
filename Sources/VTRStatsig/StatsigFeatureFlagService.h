#pragma once

#include "VTRStatsig/FeatureFlagManager.h"
#include "VTRStatsig/FeatureFlagService.h"
#include "VTRStatsig/FrozenFlagValues.h"
#include "VTRStatsig/StatsigService.h"

#include "Platform/Container/Container.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vtr {

/// Reaches the process-wide client that `StatsigService` started; before the start every read
/// gives the client's defaults (false, an empty config or layer).
struct ProcessWideClientAccess {
    std::shared_ptr<StatsigService> statsigService;

    bool checkGate(const std::string& name) const;
    bool checkGateWithoutLoggingExposure(const std::string& name) const;
    platform::statsig::DynamicConfig getDynamicConfig(const std::string& name) const;
    platform::statsig::DynamicConfig getExperiment(const std::string& name) const;
    platform::statsig::DynamicConfig getExperimentWithExposureLoggingDisabled(const std::string& name) const;
    platform::statsig::Layer getLayer(const std::string& name) const;
    platform::statsig::Layer getLayerWithExposureLoggingDisabled(const std::string& name) const;
};

static_assert(FlagClientAccess<ProcessWideClientAccess>);

/// Answers every gate, config, experiment and layer read of the process from the process-wide
/// client, with the rule of frozen values (`FrozenFlagValues`). One instance per process (the
/// container entry "statsigFeatureFlagService"), shared by the three process-wide managers.
/// Building it starts the flag client if nothing has yet.
class StatsigFeatureFlagService final : public FeatureFlagService<StatsigFeatureFlag>,
                                        public RemoteConfigService<StatsigRemoteConfig>,
                                        public ExperimentService<StatsigExperiment, StatsigExperimentLayer> {
public:
    static constexpr const char* identifier = "StatsigFeatureFlags";

    /// Resolves "statsigService" and calls its `startIfNeeded()`.
    StatsigFeatureFlagService();
    /// Reads through `statsigService` and starts it.
    explicit StatsigFeatureFlagService(std::shared_ptr<StatsigService> statsigService);

    const std::string& id() const override { return id_; }
    const std::string& serviceName() const override { return id_; }
    const std::string& serviceID() const override { return id_; }
    const std::shared_ptr<StatsigService>& statsigService() const { return statsigService_; }

    platform::Awaitable<void> loadFlags() override;
    platform::Awaitable<void> forceReloadAllFlags() override;
    platform::Awaitable<void> forceReload(std::vector<StatsigFeatureFlag> flags) override;

    bool bool_(const StatsigFeatureFlag& flag) override { return frozen_.gate(flag); }
    StatsigRemoteConfigWrapper remoteConfig(const StatsigRemoteConfig& config) override {
        return frozen_.remoteConfig(config);
    }
    StatsigExperimentWrapper experiment(const StatsigExperiment& experiment) override {
        return frozen_.experiment(experiment);
    }
    StatsigExperimentLayerWrapper experimentLayer(const StatsigExperimentLayer& layer) override {
        return frozen_.experimentLayer(layer);
    }

    /// Stores an absent user with the flag service; the next load pushes it to the client.
    void reset() override;
    /// Stores `user` with the flag service; the next load pushes it to the client. Frozen values
    /// stay.
    void setUser(const std::optional<FeatureFlagUser>& user) override;

private:
    std::string id_ = identifier;
    std::shared_ptr<StatsigService> statsigService_;
    FrozenFlagValues<ProcessWideClientAccess> frozen_;
};

namespace Container {
/// "statsigFeatureFlagService", singleton scope: the process-wide flag service.
const platform::Factory<StatsigFeatureFlagService>& statsigFeatureFlagService();
/// "statsigFeatureFlagManager", singleton scope: the gate manager over the process-wide service,
/// without a context provider.
const platform::Factory<FeatureFlagManager<StatsigFeatureFlag>>& statsigFeatureFlagManager();
/// "remoteConfigManager", singleton scope.
const platform::Factory<RemoteConfigManager<StatsigRemoteConfig>>& remoteConfigManager();
/// "experimentManager", singleton scope.
const platform::Factory<ExperimentManager<StatsigExperiment, StatsigExperimentLayer>>& experimentManager();
} // namespace Container

/// Reads `parameterKey` of `config` through the process-wide "remoteConfigManager"; misuse is
/// reported at `site`.
template <typename T>
T StatsigRemoteConfig::value(const std::string& parameterKey, T defaultValue, LogCallSite site) const {
    return Container::remoteConfigManager()()->service()->remoteConfig(*this).value(
        parameterKey, std::move(defaultValue), site);
}

} // namespace vtr
