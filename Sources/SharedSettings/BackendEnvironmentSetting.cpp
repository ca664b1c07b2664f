/*
 * Defines the key that stores the backend environment and answers the provider by building that
 * key and reading its binding, with no copy kept here.
 */
#include "SharedSettings/BackendEnvironmentSetting.h"

namespace vtr {

SettingKey<JSONSetting<BackendEnvironment>> SettingKeys::backendEnvironment() {
    // The persisting call returns a changed copy, so its result is what must be returned.
    return SettingKey<JSONSetting<BackendEnvironment>>(
               "backend_environment_v3", JSONSetting<BackendEnvironment>{BackendEnvironment::production},
               platform::UserDefaults::standard())
        .persistedThroughLogout();
}

BackendEnvironment SettingBackendEnvironmentProvider::backendEnvironment() const {
    return SettingKeys::backendEnvironment().binding.get().value;
}

} // namespace vtr
