#pragma once

#include "VTRStatsig/StatsigServiceUser.h"

#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/Locked.h"
#include "Platform/Statsig/StatsigClient.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vtr {

class StatsigClientManager;

/// One flag-client instance of its own, for one user scope: made with its own user and options,
/// its cache kept apart from the other instances' by a cache key. It tells its creator once when
/// it is ready: `onInitialized` runs exactly once, after both the service has been made and the
/// instance has finished its start (successfully or not), on the thread of whichever came last.
///
/// Reads and the two asynchronous operations take the instance under its lock and then call it
/// from the calling thread; they never fail except as stated.
class StatsigClientService : public std::enable_shared_from_this<StatsigClientService> {
public:
    using OnInitialized = std::function<void(std::shared_ptr<StatsigClientService>)>;

    /// Makes and starts the instance for `serviceUser`; with a cache key, its cache entries are
    /// "<proposed key>::<cache key>::<user id or unknown_user>".
    static std::shared_ptr<StatsigClientService> make(const std::optional<StatsigServiceUser>& serviceUser,
                                                      std::optional<std::string> cacheKey,
                                                      OnInitialized onInitialized = {});
    ~StatsigClientService();

    /// Switches the instance to the user built from `serviceUser`. A switch that a later one
    /// superseded counts as done; any other failure throws an error whose description is
    /// "Failed to update Statsig user. Error: " and the client's message.
    platform::Awaitable<void> updateUser(const std::optional<StatsigServiceUser>& serviceUser);
    /// Has the instance fetch its values again; a failure throws an error whose description is
    /// "Failed to refresh Statsig client. Error: " and the client's message.
    platform::Awaitable<void> refreshCache();

    bool checkGate(const std::string& name);
    bool checkGateWithoutLoggingExposure(const std::string& name);
    platform::statsig::DynamicConfig getDynamicConfig(const std::string& name);
    platform::statsig::DynamicConfig getExperiment(const std::string& name);
    platform::statsig::DynamicConfig getExperimentWithExposureLoggingDisabled(const std::string& name);
    platform::statsig::Layer getLayer(const std::string& name);
    platform::statsig::Layer getLayerWithExposureLoggingDisabled(const std::string& name);

    /// The flag service's client options with this module's storage and session
    /// (`StatsigClientConfiguration`), one cache entry per cache key, and with a cache key the
    /// custom cache-key function above.
    static platform::statsig::StatsigOptions makeOptions(const std::optional<std::string>& cacheKey);

private:
    friend class StatsigClientManager;
    class InitializationContext;

    StatsigClientService() = default;

    /// Makes the service and starts its instance without marking the service as made: the
    /// callback cannot run before `finishInitialization`. The manager makes services under its
    /// lock and finishes them after releasing it, so a callback may call back into the manager.
    static std::shared_ptr<StatsigClientService>
    makeUnfinished(const std::optional<StatsigServiceUser>& serviceUser, std::optional<std::string> cacheKey,
                   OnInitialized onInitialized);
    void finishInitialization();

    std::shared_ptr<platform::statsig::StatsigClient> instance() const { return client_.load(); }

    platform::Locked<std::shared_ptr<platform::statsig::StatsigClient>> client_;
    std::shared_ptr<InitializationContext> context_;
};

} // namespace vtr
