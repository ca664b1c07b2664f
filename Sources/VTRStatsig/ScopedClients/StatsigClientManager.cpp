/*
 * Finds or inserts a client under one lock, then finishes a new one outside it.
 */
#include "VTRStatsig/ScopedClients/StatsigClientManager.h"

namespace vtr {

std::shared_ptr<StatsigClientService>
StatsigClientManager::client(const StatsigClientScope& scope,
                             StatsigClientService::OnInitialized onInitialized) {
    bool made = false;
    auto service = clients_.withLock([&](auto& clients) {
        if (auto found = clients.find(scope.key); found != clients.end())
            return found->second;
        made = true;
        auto service = StatsigClientService::makeUnfinished(scope.serviceUser, scope.key.cacheKey(),
                                                            std::move(onInitialized));
        clients.emplace(scope.key, service);
        return service;
    });
    // Another thread may already have found the service in the map, so it can receive it before
    // this call has finished.
    if (made)
        service->finishInitialization();
    return service;
}

} // namespace vtr
