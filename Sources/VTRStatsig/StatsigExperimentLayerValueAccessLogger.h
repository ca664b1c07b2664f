#pragma once

#include "CoreToolbelt/SourceLocation.h"
#include "VTRLogging/Log.h"
#include "VTRLogging/LogContext.h"
#include "VTRStatsig/FlagAccessUserIdentity.h"

#include "Platform/Foundation/Any.h"
#include "Platform/Foundation/Hasher.h"
#include "Platform/Foundation/Locked.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace vtr {

/// Tells the logging layer which value each layer parameter read gave, once per change: per layer,
/// parameter, call site and user identity, a read is reported when it is the first or its value
/// differs (by `equalsAny`) from the one last reported. The decision and the store are one critical
/// section, so of several threads reading the same changed parameter at one call site exactly one
/// reports; the report itself happens outside the lock. The map only grows.
class StatsigExperimentLayerValueAccessLogger {
public:
    struct Key {
        using UserIdentity = FlagAccessUserIdentity;

        std::string layerName;
        std::string key;
        SourceLocation sourceLocation;
        std::optional<UserIdentity> userIdentity;

        friend bool operator==(const Key&, const Key&) = default;
        std::size_t hashValue() const {
            return platform::hashValues(layerName, key, sourceLocation, userIdentity);
        }
    };

    /// `logContextProvider` supplies the identity and extra user attributes of the reports; the
    /// process-wide flag service makes its logger without one.
    explicit StatsigExperimentLayerValueAccessLogger(
        std::shared_ptr<const LogContextProviding> logContextProvider = nullptr)
        : logContextProvider_(std::move(logContextProvider)) {}

    const std::shared_ptr<const LogContextProviding>& logContextProvider() const {
        return logContextProvider_;
    }

    /// Reports the read of `key` in `layerName` that returned `value` at `sourceLocation` through
    /// `Log::setExperimentLayerValueEvaluated`, unless the value last reported for the same key is
    /// equal.
    template <typename V>
    void report(const std::string& layerName, const std::string& key, const V& value,
                const SourceLocation& sourceLocation) const {
        auto context = currentContext();
        const auto identity = context ? context->userIdentityOverride : std::nullopt;
        if (!decideToReport(Key{layerName, key, sourceLocation, Key::UserIdentity::from(identity)},
                            platform::Any(value)))
            return;
        Log::setExperimentLayerValueEvaluated(
            {.layerName = layerName,
             .key = key,
             .value = AttributeValue(value),
             .userIdentityOverride = identity,
             .additionalUserAttributes = context ? context->additionalUserAttributes : std::nullopt,
             .sourceLocation = sourceLocation});
    }

private:
    std::optional<LogContext> currentContext() const;
    /// Stores `value` for `key` and answers true, unless an equal value is stored already.
    bool decideToReport(Key key, platform::Any value) const;

    std::shared_ptr<const LogContextProviding> logContextProvider_;
    mutable platform::Locked<std::unordered_map<Key, platform::Any, platform::Hash>> lastLoggedValues_;
};

} // namespace vtr
