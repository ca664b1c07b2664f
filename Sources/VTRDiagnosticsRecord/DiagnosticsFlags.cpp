/*
 * Answers the diagnostics back-ends' flag reads from Statsig. A gate read asks the container for
 * the feature-flag manager at each call, while a parameter read builds a short-lived remote config
 * and asks it for a value of the wanted type. The caller's call site is passed along in each read.
 */
#include "VTRDiagnosticsRecord/DiagnosticsFlags.h"

#include "Flagpole/FlagKeys.h"
#include "VTRStatsig/StatsigFeatureFlagService.h"

namespace vtr {

namespace {

/// The process-wide flag service: gates through its gate manager (which reports each evaluation),
/// parameters through its remote-config manager.
class FlagServiceDiagnosticsFlags final : public DiagnosticsFlags {
public:
    bool gate(const std::string& name, LogCallSite site) override {
        return Container::statsigFeatureFlagManager()()->bool_(
            StatsigFeatureFlag(name, false, std::nullopt, site), site);
    }
    double number(StaticString config, const std::string& parameter, double defaultValue,
                  LogCallSite site) override {
        return StatsigRemoteConfig(config, false, site).value<double>(parameter, defaultValue, site);
    }
    std::vector<std::string> strings(StaticString config, const std::string& parameter,
                                     LogCallSite site) override {
        // With the empty list as default, a caller cannot tell a missing parameter from a list
        // that is really empty.
        return StatsigRemoteConfig(config, false, site).value<std::vector<std::string>>(parameter, {}, site);
    }
};

} // namespace

const platform::Factory<DiagnosticsFlags>& Container::diagnosticsFlags() {
    static const platform::Factory<DiagnosticsFlags> factory(
        "diagnosticsFlags", platform::Scope::singleton,
        [] { return std::make_shared<FlagServiceDiagnosticsFlags>(); });
    return factory;
}

} // namespace vtr
