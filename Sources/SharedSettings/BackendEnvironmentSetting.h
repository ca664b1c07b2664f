#pragma once

#include "BuildInfo/BackendEnvironment.h"
#include "Settings/JSONSetting.h"
#include "Settings/SettingKey.h"

#include "Platform/Coding/RawValueEnum.h"

namespace vtr {

namespace SettingKeys {

/// `SettingKey.backendEnvironment`: "backend_environment_v3" in the standard user defaults, the JSON
/// text of the environment, production by default, kept through logout. Made anew at each call.
SettingKey<JSONSetting<BackendEnvironment>> backendEnvironment();

} // namespace SettingKeys

/// Answers the backend environment from its setting.
struct SettingBackendEnvironmentProvider final : BackendEnvironmentProviding {
    BackendEnvironment backendEnvironment() const override;
};

/// The browser's environment targets, coded as their raw strings.
enum class FerneEnvironmentTarget { default_, production, alpha, beta, debug };

constexpr auto codingRawValues(FerneEnvironmentTarget) {
    using T = FerneEnvironmentTarget;
    return platform::coding::rawValues(std::pair{T::default_, "default"},
                                       std::pair{T::production, "production"}, std::pair{T::alpha, "alpha"},
                                       std::pair{T::beta, "beta"}, std::pair{T::debug, "debug"});
}

/// The browser's cross-sell first-launch delay; it declares nothing here.
struct FerneCrossSellFirstLaunchDelay {
    FerneCrossSellFirstLaunchDelay() = delete;
};

} // namespace vtr
