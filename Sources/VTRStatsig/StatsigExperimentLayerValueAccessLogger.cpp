/*
 * Remembers the value last reported for each key and lets a read be reported only when its value
 * is new or changed.
 */
#include "VTRStatsig/StatsigExperimentLayerValueAccessLogger.h"

#include "CoreToolbelt/DynamicEquality.h"

namespace vtr {

std::optional<LogContext> StatsigExperimentLayerValueAccessLogger::currentContext() const {
    return logContextProvider_ ? logContextProvider_->logContext() : std::nullopt;
}

bool StatsigExperimentLayerValueAccessLogger::decideToReport(Key key, platform::Any value) const {
    return lastLoggedValues_.withLock([&](auto& values) {
        auto found = values.find(key);
        // Only the latest value is kept, so reads giving A, B, A are reported three times.
        if (found != values.end() && equalsAny(found->second, value))
            return false;
        values.insert_or_assign(std::move(key), std::move(value));
        return true;
    });
}

} // namespace vtr
