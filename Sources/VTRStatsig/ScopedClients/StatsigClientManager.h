#pragma once

#include "VTRStatsig/ScopedClients/StatsigClientScope.h"
#include "VTRStatsig/ScopedClients/StatsigClientService.h"

#include "Platform/Foundation/Locked.h"

#include <memory>
#include <unordered_map>

namespace vtr {

/// Hands out one `StatsigClientService` per client key and keeps it for as long as the manager
/// lives. Safe from any thread: lookup, creation and insertion are one critical section, so
/// concurrent requests for one key receive the same service and only one instance is made.
class StatsigClientManager {
public:
    /// The service of `scope`'s key, made for the scope's user with the key's cache key on the
    /// first request. Only the request that made the service has its `onInitialized` called,
    /// once; it runs after the manager's lock is released, so it may call back into the manager.
    std::shared_ptr<StatsigClientService> client(const StatsigClientScope& scope,
                                                 StatsigClientService::OnInitialized onInitialized = {});

private:
    platform::Locked<std::unordered_map<StatsigClientKey, std::shared_ptr<StatsigClientService>>> clients_;
};

} // namespace vtr
