#pragma once

#include "VTRStatsig/StatsigStorageProviderAdapter.h"

#include "Platform/URLLoading/URLSession.h"

#include <memory>

namespace vtr {

/// Process-wide settings of the per-scope flag clients (`StatsigClientService`). Each slot sits
/// behind its own lock and starts empty; every new client reads both when it is made, so a host
/// fills them before it asks for clients. A later change reaches only clients made afterwards.
struct StatsigClientConfiguration {
    StatsigClientConfiguration() = delete;

    /// Where new clients keep their caches, through a `StatsigStorageProviderAdapter`; none keeps
    /// each client's cache in its own storage.
    static std::shared_ptr<StatsigServiceStorageProvider> storageProvider();
    static void setStorageProvider(std::shared_ptr<StatsigServiceStorageProvider> provider);

    /// The session new clients make their requests through; none lets each client use its own.
    static std::shared_ptr<platform::URLSession> urlSession();
    static void setURLSession(std::shared_ptr<platform::URLSession> session);
};

} // namespace vtr
