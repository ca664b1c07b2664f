#include "VTRStatsig/StatsigExperimentLayerValueAccessLogger.h"

#include "CoreToolbelt/DynamicEquality.h"

namespace vtr {

std::optional<LogContext> StatsigExperimentLayerValueAccessLogger::currentContext() const {
    return logContextProvider_ ? logContextProvider_->logContext() : std::nullopt;
}

std::optional<StatsigExperimentLayerValueAccessLogger::Key::UserIdentity>
StatsigExperimentLayerValueAccessLogger::identityKey(const std::optional<LogContext>& context) {
    if (!context || !context->userIdentityOverride)
        return std::nullopt;
    const auto& identity = *context->userIdentityOverride;
    return Key::UserIdentity{identity.id, identity.email, identity.accountID};
}

bool StatsigExperimentLayerValueAccessLogger::decideToReport(Key key, platform::Any value) const {
    return lastLoggedValues_.withLock([&](auto& values) {
        auto found = values.find(key);
        if (found != values.end() && equalsAny(found->second, value))
            return false;
        values.insert_or_assign(std::move(key), std::move(value));
        return true;
    });
}

} // namespace vtr
