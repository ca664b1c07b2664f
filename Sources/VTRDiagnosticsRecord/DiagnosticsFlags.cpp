#include "VTRDiagnosticsRecord/DiagnosticsFlags.h"

#include "Flagpole/FlagKeys.h"
#include "VTRStatsig/StatsigFeatureFlagService.h"

namespace vtr {

namespace {

/// The process-wide flag service: gates through its gate manager (which reports each evaluation),
/// parameters through its remote-config manager.
class FlagServiceDiagnosticsFlags final : public DiagnosticsFlags {
public:
    bool gate(const std::string& name) override {
        return Container::statsigFeatureFlagManager()()->bool_(StatsigFeatureFlag(name, false));
    }
    double number(StaticString config, const std::string& parameter, double defaultValue) override {
        return StatsigRemoteConfig(config, false).value<double>(parameter, defaultValue);
    }
    std::vector<std::string> strings(StaticString config, const std::string& parameter) override {
        return StatsigRemoteConfig(config, false).value<std::vector<std::string>>(parameter, {});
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
