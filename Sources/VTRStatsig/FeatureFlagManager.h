#pragma once

#include "VTRLogging/Log.h"
#include "VTRStatsig/FeatureFlagService.h"
#include "VTRStatsig/FlagAccessUserIdentity.h"

#include "Platform/Combine/PassthroughSubject.h"
#include "Platform/Foundation/Hasher.h"
#include "Platform/Foundation/Locked.h"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace vtr {

/// The text of a gate key: text names itself, other keys give their `stringValue`.
template <FeatureFlagKey Key>
std::string flagKeyText(const Key& key) {
    if constexpr (std::same_as<Key, std::string>)
        return key;
    else
        return key.stringValue;
}

/// Reads gates through one flag service and tells the logging layer which value each gate had,
/// only when that value changed for the flag and the user identity in force: repeated reads of
/// an unchanged gate cost one locked lookup and no report.
template <FeatureFlag Flag>
class FeatureFlagManager {
public:
    using FlagType = Flag;
    using Service = FeatureFlagService<FlagType>;

    /// `logContextProvider` supplies the identity and extra user attributes of the reports; the
    /// process-wide manager has none, so its reports are keyed by flag name alone.
    explicit FeatureFlagManager(std::shared_ptr<Service> service,
                                std::shared_ptr<const LogContextProviding> logContextProvider = nullptr)
        : service_(std::move(service)), logContextProvider_(std::move(logContextProvider)) {}

    const std::shared_ptr<Service>& service() const { return service_; }
    /// Signalled, without a value, when flag values may have changed.
    const platform::combine::PassthroughSubject<std::monostate>& featureFlagsUpdatedSubject() const {
        return featureFlagsUpdatedSubject_;
    }

    /// Loads the flags (a failure is the service's to log), then signals the subject.
    platform::Awaitable<void> loadFlags() {
        co_await service_->loadFlags();
        featureFlagsUpdatedSubject_.send(std::monostate{});
    }
    /// Reloads every gate and signals the subject; a failure is rethrown and signals nothing.
    platform::Awaitable<void> forceReloadAllFlags() {
        co_await service_->forceReloadAllFlags();
        featureFlagsUpdatedSubject_.send(std::monostate{});
    }
    /// Reloads the listed gates, then signals the subject.
    platform::Awaitable<void> forceReload(std::vector<FlagType> flags) {
        co_await service_->forceReload(std::move(flags));
        featureFlagsUpdatedSubject_.send(std::monostate{});
    }

    /// `bool(for:file:line:function:)`: the gate's value from the service, reported to the logging
    /// layer as read at `site` when it changed. Any thread.
    bool bool_(const FlagType& flag, LogCallSite site = std::source_location::current()) {
        const bool value = service_->bool_(flag);
        auto context = logContextProvider_ ? logContextProvider_->logContext() : std::nullopt;
        accessLogger_.report(flagKeyText(flag.key()), value, service_->serviceID(),
                             context ? context->userIdentityOverride : std::nullopt,
                             context ? context->additionalUserAttributes : std::nullopt, site.location);
        return value;
    }

private:
    class FeatureFlagAccessLogger {
    public:
        struct Key {
            using UserIdentity = FlagAccessUserIdentity;

            std::string flagName;
            std::optional<UserIdentity> userIdentity;

            friend bool operator==(const Key&, const Key&) = default;
            std::size_t hashValue() const { return platform::hashValues(flagName, userIdentity); }
        };

        // The lookup and the stores are separate critical sections: two threads reading the same
        // gate with the same identity for the first time at once may both report it.
        void report(const std::string& flagName, bool value, const std::string& serviceID,
                    const std::optional<LogUserIdentity>& identity,
                    const std::optional<Attributes>& additionalUserAttributes,
                    const SourceLocation& sourceLocation) {
            Key key{flagName, Key::UserIdentity::from(identity)};
            const auto last =
                lastLoggedFeatureFlagValuesByContext_.withLock([&](auto& values) -> std::optional<bool> {
                    auto found = values.find(key);
                    return found == values.end() ? std::nullopt : std::optional(found->second);
                });
            if (last == value)
                return;
            Log::setFeatureFlagEvaluated({.flagName = flagName,
                                          .flagValue = value,
                                          .serviceID = serviceID,
                                          .userIdentityOverride = identity,
                                          .additionalUserAttributes = additionalUserAttributes,
                                          .sourceLocation = sourceLocation});
            lastLoggedFeatureFlagValuesByContext_.withLock(
                [&](auto& values) { values.insert_or_assign(std::move(key), value); });
            lastLoggedFeatureFlagValuesByKey_.withLock(
                [&](auto& values) { values.insert_or_assign(flagName, value); });
        }

    private:
        /// The last reported value of each flag, whatever the identity.
        platform::Locked<std::map<std::string, bool>> lastLoggedFeatureFlagValuesByKey_;
        platform::Locked<std::unordered_map<Key, bool, platform::Hash>> lastLoggedFeatureFlagValuesByContext_;
    };

    std::shared_ptr<Service> service_;
    std::shared_ptr<const LogContextProviding> logContextProvider_;
    FeatureFlagAccessLogger accessLogger_;
    platform::combine::PassthroughSubject<std::monostate> featureFlagsUpdatedSubject_;
};

/// Holds the service that dynamic configs are read through.
template <RemoteConfigType Config>
class RemoteConfigManager {
public:
    using ConfigType = Config;
    using Service = RemoteConfigService<ConfigType>;

    explicit RemoteConfigManager(std::shared_ptr<Service> service) : service_(std::move(service)) {}
    const std::shared_ptr<Service>& service() const { return service_; }

private:
    std::shared_ptr<Service> service_;
};

/// Holds the service that experiments and layers are read through.
template <ExperimentType BaseExperiment, ExperimentLayerType Layer>
class ExperimentManager {
public:
    using BaseExperimentType = BaseExperiment;
    using LayerType = Layer;
    using Service = ExperimentService<BaseExperimentType, LayerType>;

    explicit ExperimentManager(std::shared_ptr<Service> service) : service_(std::move(service)) {}
    const std::shared_ptr<Service>& service() const { return service_; }

private:
    std::shared_ptr<Service> service_;
};

// Places that hand out the process-wide managers; nothing here conforms to them.

class StatsigFeatureFlagManagerProviding {
public:
    virtual ~StatsigFeatureFlagManagerProviding() = default;
    virtual std::shared_ptr<FeatureFlagManager<StatsigFeatureFlag>> statsigFeatureFlagManager() const = 0;
};

class RemoteConfigManagerProviding {
public:
    virtual ~RemoteConfigManagerProviding() = default;
    virtual std::shared_ptr<RemoteConfigManager<StatsigRemoteConfig>> remoteConfigManager() const = 0;
};

class ExperimentManagerProviding {
public:
    virtual ~ExperimentManagerProviding() = default;
    virtual std::shared_ptr<ExperimentManager<StatsigExperiment, StatsigExperimentLayer>>
    experimentManager() const = 0;
};

} // namespace vtr
