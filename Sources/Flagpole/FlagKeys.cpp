/*
 * Builds the length-checked keys: each constructor here stores its fields first and then passes
 * the stored name through one shared check, which reports to the module's log.
 */
#include "Flagpole/FlagKeys.h"

#include "CoreToolbelt/StringHelpers.h"
#include "Flagpole/FlagpoleLog.h"

namespace vtr {

const Log& flagpoleLog() {
    // Made on the first call, so keys defined as static constants in other source files can report
    // during static initialization, whatever order those files are initialized in.
    static const Log log("flagpole");
    return log;
}

void checkFlagKeyLength(const std::string& key, const LogCallSite& site) {
    // The limit is inclusive: 100 characters pass, 101 are reported.
    flagpoleLog().assertThat(
        characterCount(key) <= maximumFlagKeyLength,
        [] { return "Statsig keys are limited to " + std::to_string(maximumFlagKeyLength) + " characters"; },
        {}, site);
}

StatsigFeatureFlag::StatsigFeatureFlag(std::string key, bool isDynamic,
                                       std::optional<std::string> automationOverrideEnvironmentKey,
                                       LogCallSite site)
    : key_(std::move(key)), isDynamic_(isDynamic),
      automationOverrideEnvironmentKey_(std::move(automationOverrideEnvironmentKey)) {
    // Reads the member, because the parameter `key` has already been moved from.
    checkFlagKeyLength(key_, site);
}

StatsigRemoteConfig::StatsigRemoteConfig(StaticString name, bool isDynamic, LogCallSite site)
    : name_(name.string()), isDynamic_(isDynamic) {
    checkFlagKeyLength(name_, site);
}

StatsigExperimentLayer::StatsigExperimentLayer(Name name, bool isDynamic, bool automaticallyLogsExposures,
                                               LogCallSite site)
    : name_(std::move(name)), isDynamic_(isDynamic), automaticallyLogsExposures_(automaticallyLogsExposures) {
    checkFlagKeyLength(name_.stringValue, site);
}

} // namespace vtr
