#pragma once

// The flag service's dynamic configs as a test sets them: every config answers with the parameters
// given, from the network. Needs the VTRStatsig library.
//
//     auto configs = std::make_shared<testsupport::RemoteConfigStandIn>();
//     vtr::Container::remoteConfigManager().registerOverride([configs] {
//         return std::make_shared<vtr::RemoteConfigManager<vtr::StatsigRemoteConfig>>(configs);
//     });

#include "VTRStatsig/StatsigFeatureFlagService.h"

#include "Platform/Foundation/Locked.h"

namespace testsupport {

class RemoteConfigStandIn final : public vtr::RemoteConfigService<vtr::StatsigRemoteConfig> {
public:
    vtr::StatsigRemoteConfigWrapper remoteConfig(const vtr::StatsigRemoteConfig& config) override {
        return vtr::StatsigRemoteConfigWrapper(
            platform::statsig::DynamicConfig(config.name(), parameters.load(), "default", std::nullopt,
                                             platform::statsig::EvaluationReason::network));
    }
    platform::Locked<platform::coding::Object> parameters;
};

} // namespace testsupport
