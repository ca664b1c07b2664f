#pragma once

#include "VTRLogging/LogContext.h"
#include "VTRStatsig/FeatureFlagService.h"
#include "VTRStatsig/FrozenFlagValues.h"
#include "VTRStatsig/ScopedClients/StatsigClientManager.h"
#include "VTRStatsig/ScopedClients/StatsigClientService.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vtr {

/// Reads gates, configs, experiments and layers for one account's user through that user's own
/// flag client (from a `StatsigClientManager`), with the rule of frozen values of the
/// process-wide service; the frozen values belong to this instance alone.
///
/// Where it differs from the process-wide service: loading and reloading refresh the client's
/// cache; `setUser` and `reset` push the user to the client at once, from a task of their own
/// (two quick changes may reach the client in either order), and report a failure only through
/// the log; a failed `forceReload(flags)` keeps the listed gates frozen. Every record goes
/// through `flagpoleLog()` with the prefix "ios.statsig" and the attribute `account_id`.
class AccountStatsigFeatureFlagService final
    : public FeatureFlagService<StatsigFeatureFlag>,
      public RemoteConfigService<StatsigRemoteConfig>,
      public ExperimentService<StatsigExperiment, StatsigExperimentLayer> {
public:
    /// Takes the client of `featureFlagUser`'s scope from `clientManager`; `onInitialized` is called
    /// once that client has started, when this request made it. Never fails, and does not start the
    /// process-wide flag service. Layers carry an access logger with `logContextProvider`.
    AccountStatsigFeatureFlagService(std::string accountID,
                                     const std::optional<FeatureFlagUser>& featureFlagUser,
                                     StatsigClientManager& clientManager,
                                     std::shared_ptr<const LogContextProviding> logContextProvider = nullptr,
                                     StatsigClientService::OnInitialized onInitialized = {});

    /// The flag service's user for `featureFlagUser`, its custom ids holding
    /// "is_for_account_scoped_client": "true" unless the user gives that id a value of its own.
    static std::optional<StatsigServiceUser>
    accountServiceUser(const std::optional<FeatureFlagUser>& featureFlagUser);

    const std::string& id() const override { return id_; }
    const std::string& serviceName() const override;
    const std::string& serviceID() const override;
    const std::string& accountID() const { return accountID_; }
    const std::shared_ptr<StatsigClientService>& clientService() const { return clientService_; }

    platform::Awaitable<void> loadFlags() override;
    platform::Awaitable<void> forceReloadAllFlags() override;
    platform::Awaitable<void> forceReload(std::vector<StatsigFeatureFlag> flags) override;

    bool bool_(const StatsigFeatureFlag& flag) override { return values_.gate(flag); }
    StatsigRemoteConfigWrapper remoteConfig(const StatsigRemoteConfig& config) override {
        return values_.remoteConfig(config);
    }
    StatsigExperimentWrapper experiment(const StatsigExperiment& experiment) override {
        return values_.experiment(experiment);
    }
    StatsigExperimentLayerWrapper experimentLayer(const StatsigExperimentLayer& layer) override {
        return values_.experimentLayer(layer);
    }

    void reset() override;
    void setUser(const std::optional<FeatureFlagUser>& user) override;

private:
    /// The reads of the frozen-value rule, through the account's client service.
    struct ClientServiceAccess {
        std::shared_ptr<StatsigClientService> service;

        bool checkGate(const std::string& name) const { return service->checkGate(name); }
        bool checkGateWithoutLoggingExposure(const std::string& name) const {
            return service->checkGateWithoutLoggingExposure(name);
        }
        platform::statsig::DynamicConfig getDynamicConfig(const std::string& name) const {
            return service->getDynamicConfig(name);
        }
        platform::statsig::DynamicConfig getExperiment(const std::string& name) const {
            return service->getExperiment(name);
        }
        platform::statsig::DynamicConfig
        getExperimentWithExposureLoggingDisabled(const std::string& name) const {
            return service->getExperimentWithExposureLoggingDisabled(name);
        }
        platform::statsig::Layer getLayer(const std::string& name) const { return service->getLayer(name); }
        platform::statsig::Layer getLayerWithExposureLoggingDisabled(const std::string& name) const {
            return service->getLayerWithExposureLoggingDisabled(name);
        }
    };

    void updateClientUser(std::optional<StatsigServiceUser> user);
    /// An error record with the prefix "ios.statsig" and `account_id`.
    static void logError(const std::string& accountID, std::string message, LoggedError error);

    std::string id_;
    std::string accountID_;
    std::shared_ptr<StatsigClientService> clientService_;
    FrozenFlagValues<ClientServiceAccess> values_;
};

} // namespace vtr
