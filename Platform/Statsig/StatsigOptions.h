#pragma once

#include "Platform/Concurrency/Clock.h"
#include "Platform/Statsig/StatsigUser.h"
#include "Platform/Statsig/StorageProvider.h"
#include "Platform/URLLoading/URLSession.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace platform::statsig {

/// How the client lays its cache out in its storage.
enum class StorageType {
    /// One entry holding the values of the most recent users.
    automatic,
    /// As `automatic`.
    legacy,
    /// One entry per cache key, so that clients of several users never rewrite each other's entry.
    multiFile,
};

/// The environment the client asks values for; it travels with every request.
struct StatsigEnvironment {
    std::string tier = "production";
    std::map<std::string, std::string> parameters;

    friend bool operator==(const StatsigEnvironment&, const StatsigEnvironment&) = default;
};

/// Everything a client is made with besides its client key and user. The defaults are the
/// production behaviour; the endpoints have none and must come from the deployment's settings.
struct StatsigOptions {
    /// How long the start waits for the first answer before it completes with
    /// `StatsigClientError::Code::initializationTimedOut`; reads answer from the cache meanwhile,
    /// and a late answer still replaces the values when it arrives.
    std::chrono::milliseconds initTimeout = std::chrono::seconds(10);
    /// Fetch the current user's values again every `autoValueUpdateInterval`.
    bool enableAutoValueUpdate = true;
    std::chrono::milliseconds autoValueUpdateInterval = std::chrono::seconds(300);
    /// The stable id sent with the user; without one the client makes one and keeps it in its
    /// storage.
    std::optional<std::string> overrideStableID;
    StatsigEnvironment environment;
    /// Base URL of `/v1/initialize` and of `/v1/rgstr` ("https://flags.example"); a client without
    /// one fetches nothing and answers from its cache. Both come from the deployment's settings.
    std::optional<std::string> initializationURL;
    std::optional<std::string> eventLoggingURL;
    /// Log events and exposures at all; off drops them.
    bool eventLoggingEnabled = true;
    /// Queued events go out when this many are waiting, or every `eventFlushInterval`.
    std::size_t eventBatchSize = 50;
    std::chrono::milliseconds eventFlushInterval = std::chrono::seconds(60);
    /// Events kept while the endpoint cannot be reached; the oldest go first beyond it.
    std::size_t maxQueuedEvents = 1000;
    /// Where the cache lives. Without a provider the client keeps it in owner-only files of its own
    /// under "$XDG_STATE_HOME/ferne/flags".
    std::shared_ptr<StorageProvider> storageProvider;
    StorageType storageType = StorageType::automatic;
    /// The session every request goes through; without one the client makes a default session.
    std::shared_ptr<URLSession> urlSession;
    /// Turns the cache key the client proposes for a user into the one it uses, so that clients
    /// sharing a storage keep their users apart.
    std::function<std::string(const std::string& proposedKey, const StatsigUser& user)> customCacheKey;
    /// The clock of the time-out, the refresh and the flush timers; the continuous clock when
    /// absent. Must outlive the client.
    Clock* clock = nullptr;
};

} // namespace platform::statsig
