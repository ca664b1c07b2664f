#pragma once

#include "Flagpole/FeatureFlagUser.h"
#include "Flagpole/FlagKeys.h"
#include "VTRStatsig/StatsigWrappers.h"

#include "Platform/Concurrency/Executor.h"

#include <optional>
#include <string>
#include <vector>

namespace vtr {

// The flag-service interfaces that the managers hold a service through. The process-wide and the
// account-scoped flag services implement all three.

/// Reads gates and moves the flag client to the current user.
template <FeatureFlag Flag>
class FeatureFlagService {
public:
    using FlagType = Flag;
    virtual ~FeatureFlagService() = default;

    /// The service instance's identifier.
    virtual const std::string& id() const = 0;
    /// A name of the flag service; nothing reads it.
    virtual const std::string& serviceName() const = 0;
    /// The identifier that gate-read reports carry to the logging layer.
    virtual const std::string& serviceID() const = 0;

    /// Pushes the current user to the flag client so that its values are fetched; a failure is
    /// logged, never thrown.
    virtual platform::Awaitable<void> loadFlags() = 0;
    /// As `loadFlags`, then forgets every frozen gate value; a failure is thrown.
    virtual platform::Awaitable<void> forceReloadAllFlags() = 0;
    /// As `loadFlags`, then forgets the frozen values of `flags`.
    virtual platform::Awaitable<void> forceReload(std::vector<FlagType> flags) = 0;

    /// `bool(for:)`: reads one gate. Any thread; never fails.
    virtual bool bool_(const FlagType& flag) = 0;

    /// Hands the flag service an absent user.
    virtual void reset() = 0;
    /// Hands the flag service `user`.
    virtual void setUser(const std::optional<FeatureFlagUser>& user) = 0;
};

/// Reads dynamic configs.
template <RemoteConfigType Config>
class RemoteConfigService {
public:
    using ConfigType = Config;
    virtual ~RemoteConfigService() = default;

    /// One evaluated config. Any thread; never fails.
    virtual StatsigRemoteConfigWrapper remoteConfig(const ConfigType& config) = 0;
};

/// Reads experiments and experiment layers.
template <ExperimentType BaseExperiment, ExperimentLayerType Layer>
class ExperimentService {
public:
    using BaseExperimentType = BaseExperiment;
    using LayerType = Layer;
    virtual ~ExperimentService() = default;

    /// One evaluated experiment. Any thread; never fails.
    virtual StatsigExperimentWrapper experiment(const BaseExperimentType& experiment) = 0;
    /// One evaluated layer. Any thread; never fails.
    virtual StatsigExperimentLayerWrapper experimentLayer(const LayerType& layer) = 0;
};

} // namespace vtr
