#pragma once

#include "Flagpole/FlagKeys.h"
#include "Flagpole/FlagpoleLog.h"
#include "VTRLogging/Log.h"
#include "VTRStatsig/StatsigExperimentLayerValueAccessLogger.h"
#include "VTRStatsig/StatsigWrappers.h"

#include "Platform/Foundation/Locked.h"
#include "Platform/Statsig/EvaluatedValues.h"

#include <concepts>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vtr {

/// How a flag service reaches its flag client: the reads, each by the key's name text.
/// Experiment and layer reads keep no device value.
template <typename T>
concept FlagClientAccess = requires(const T& access, const std::string& name) {
    { access.checkGate(name) } -> std::same_as<bool>;
    { access.checkGateWithoutLoggingExposure(name) } -> std::same_as<bool>;
    { access.getDynamicConfig(name) } -> std::same_as<platform::statsig::DynamicConfig>;
    { access.getExperiment(name) } -> std::same_as<platform::statsig::DynamicConfig>;
    {
        access.getExperimentWithExposureLoggingDisabled(name)
        } -> std::same_as<platform::statsig::DynamicConfig>;
    { access.getLayer(name) } -> std::same_as<platform::statsig::Layer>;
    { access.getLayerWithExposureLoggingDisabled(name) } -> std::same_as<platform::statsig::Layer>;
};

/// What a frozen gate's stale-value warning says: "Non-dynamic <flagKind> '<key>' returning stale
/// value '<true|false>'", with the attributes `flag_key`, `old_value` and `new_value` besides
/// `attributes`, under the attribute-key prefix "ios.statsig".
struct StaleValueWarning {
    std::string flagKind = "flag";
    Attributes attributes;
};

/// The rule of frozen values that every flag service applies over its own client: a non-dynamic
/// key keeps the value of its first read for the life of this object, a dynamic key is asked
/// afresh on every read. Only gates can be forgotten again (`forgetAllFlags`, `forgetFlags`); a
/// frozen gate is still compared with the client on every read, without an exposure, and a
/// difference is written once per text as the stale-value warning on `flagpoleLog()`.
///
/// Reads come from any thread. Each of the four maps has its own lock, held for one lookup, store,
/// reset or removal; the client is always asked outside the locks. Two first reads of one key
/// that race both ask the client and both store; the later store wins and each caller returns
/// what it read. Experiments and layers are frozen by name alone, whatever their exposure setting.
template <FlagClientAccess Access>
class FrozenFlagValues {
public:
    /// Layers handed out carry `layerAccessLogger`.
    FrozenFlagValues(Access access, StaleValueWarning staleValueWarning,
                     std::shared_ptr<const StatsigExperimentLayerValueAccessLogger> layerAccessLogger)
        : access_(std::move(access)), staleValueWarning_(std::move(staleValueWarning)),
          layerAccessLogger_(std::move(layerAccessLogger)) {}

    const Access& access() const { return access_; }
    const std::shared_ptr<const StatsigExperimentLayerValueAccessLogger>& layerAccessLogger() const {
        return layerAccessLogger_;
    }

    /// A dynamic gate records an exposure on every read; a non-dynamic one on its first read only.
    bool gate(const StatsigFeatureFlag& flag) {
        const std::string& key = flag.key();
        if (!flag.isDynamic()) {
            auto frozen = evaluatedFlags_.withLock([&](const auto& flags) -> std::optional<bool> {
                auto found = flags.find(key);
                return found == flags.end() ? std::nullopt : std::optional(found->second);
            });
            if (frozen) {
                const bool current = access_.checkGateWithoutLoggingExposure(key);
                if (current != *frozen)
                    warnStale(key, *frozen, current);
                return *frozen;
            }
        }
        const bool value = access_.checkGate(key);
        if (!flag.isDynamic())
            evaluatedFlags_.withLock([&](auto& flags) { flags.insert_or_assign(key, value); });
        return value;
    }

    /// A frozen config is never compared with the client again.
    StatsigRemoteConfigWrapper remoteConfig(const StatsigRemoteConfig& config) {
        return readFrozen(evaluatedRemoteConfigs_, config.name(), config.isDynamic(), [&] {
            return StatsigRemoteConfigWrapper(access_.getDynamicConfig(config.name()));
        });
    }

    StatsigExperimentWrapper experiment(const StatsigExperiment& experiment) {
        const auto& name = experiment.name().stringValue;
        return readFrozen(evaluatedExperiments_, name, experiment.isDynamic(), [&] {
            return StatsigExperimentWrapper(experiment.automaticallyLogsExposures()
                                                ? access_.getExperiment(name)
                                                : access_.getExperimentWithExposureLoggingDisabled(name));
        });
    }

    StatsigExperimentLayerWrapper experimentLayer(const StatsigExperimentLayer& layer) {
        const auto& name = layer.name().stringValue;
        return readFrozen(evaluatedExperimentLayers_, name, layer.isDynamic(), [&] {
            return StatsigExperimentLayerWrapper(layer.automaticallyLogsExposures()
                                                     ? access_.getLayer(name)
                                                     : access_.getLayerWithExposureLoggingDisabled(name),
                                                 layerAccessLogger_);
        });
    }

    /// Forgets every frozen gate; configs, experiments and layers stay frozen.
    void forgetAllFlags() {
        std::map<std::string, bool> released;
        evaluatedFlags_.withLock([&](auto& flags) { released.swap(flags); });
    }
    /// Forgets the frozen values of `flags`; keys never read are skipped.
    void forgetFlags(const std::vector<StatsigFeatureFlag>& flags) {
        evaluatedFlags_.withLock([&](auto& frozen) {
            for (const auto& flag : flags)
                frozen.erase(flag.key());
        });
    }

private:
    template <typename Value, typename Evaluate>
    static Value readFrozen(platform::Locked<std::map<std::string, Value>>& frozen, const std::string& name,
                            bool isDynamic, Evaluate evaluate) {
        if (!isDynamic) {
            auto found = frozen.withLock([&](const auto& values) -> std::optional<Value> {
                auto entry = values.find(name);
                return entry == values.end() ? std::nullopt : std::optional(entry->second);
            });
            if (found)
                return std::move(*found);
        }
        Value value = evaluate();
        if (!isDynamic)
            frozen.withLock([&](auto& values) { values.insert_or_assign(name, value); });
        return value;
    }

    void warnStale(const std::string& key, bool frozen, bool current) const {
        const auto text = [](bool value) { return value ? std::string("true") : std::string("false"); };
        Attributes attributes = staleValueWarning_.attributes;
        attributes.insert_or_assign("flag_key", key);
        attributes.insert_or_assign("old_value", frozen);
        attributes.insert_or_assign("new_value", current);
        flagpoleLog().logOnce(
            Log::Level::warn,
            "Non-dynamic " + staleValueWarning_.flagKind + " '" + key + "' returning stale value '" +
                text(frozen) + "'",
            {.attributeKeyPrefix = std::string("ios.statsig"), .attributes = std::move(attributes)});
    }

    Access access_;
    StaleValueWarning staleValueWarning_;
    std::shared_ptr<const StatsigExperimentLayerValueAccessLogger> layerAccessLogger_;
    // Keyed by the gate's key text and by the config, experiment or layer name.
    platform::Locked<std::map<std::string, bool>> evaluatedFlags_;
    platform::Locked<std::map<std::string, StatsigRemoteConfigWrapper>> evaluatedRemoteConfigs_;
    platform::Locked<std::map<std::string, StatsigExperimentWrapper>> evaluatedExperiments_;
    platform::Locked<std::map<std::string, StatsigExperimentLayerWrapper>> evaluatedExperimentLayers_;
};

} // namespace vtr
