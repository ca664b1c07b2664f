#pragma once

#include "CoreToolbelt/ActionQueue.h"
#include "CoreToolbelt/UnfairLock.h"
#include "VTRStatsig/StatsigLog.h"
#include "VTRStatsig/StatsigServiceUser.h"
#include "VTRStatsig/StatsigStorageProviderAdapter.h"

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Container/Container.h"
#include "Platform/Foundation/Defaults/UserDefaults.h"
#include "Platform/Foundation/Locked.h"
#include "Platform/Statsig/StatsigClient.h"
#include "Platform/URLLoading/URLSession.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vtr {

/// The deployment settings of the flag service, read once per process from the environment:
/// the client key (`FERNE_FLAG_CLIENT_KEY`), the base URL of the flag endpoints
/// (`FERNE_FLAG_SERVICE_URL`; without one the client fetches nothing and answers from its cache)
/// and the cached config keys that the one-time purge removes (`FERNE_FLAG_PURGED_CONFIG_KEYS`,
/// separated by commas).
struct StatsigSettings {
    std::string clientKey;
    std::optional<std::string> baseURL;
    std::vector<std::string> purgedConfigKeys;

    static const StatsigSettings& live();
};

/// The process-wide owner of the flag client. It keeps the user the client evaluates for
/// (persisted in its own suite), the URL session the client must use, and the one-time work
/// before the start: the purge of two cached configs from the client's old cache entry and the
/// move of that entry to a storage provider when a host gave one. It starts the client at most
/// once per process, on the service queue, and afterwards pushes user switches, manual exposures
/// and events to it there, in the order they were queued. Reads (`client()`) reach the client
/// directly from the reading thread.
///
/// Every lock-guarded field has its own lock, held only for one read, swap or test-and-set; the
/// client, the queue, logging and user defaults are never called under a lock.
class StatsigService : public std::enable_shared_from_this<StatsigService> {
public:
    /// What the service reads and calls, each with a production default.
    struct Environment {
        StatsigSettings settings;
        /// Where the current user is persisted: the shared suite "StatsigService".
        std::optional<platform::UserDefaults> userDefaults;
        /// Holds the client's old cache entry and the purge marker: the standard suite.
        std::optional<platform::UserDefaults> standardDefaults;
        /// The stable id the client sends: the shared device id. Called on the thread that starts
        /// the service.
        std::function<std::string()> stableID;
        /// What the client user's fixed fields are made from.
        std::function<ClientUserFacts()> clientUserFacts;
        /// The assertion that a URL session was handed over is skipped in unit-test builds.
        bool isRunningForUnitTests = false;
        /// The clock of the client's time-out, refresh and flush timers; the continuous clock
        /// when null. Outlives the client.
        platform::Clock* clock = nullptr;
        /// Makes the process-wide client; `StatsigClient::make` by default.
        std::function<std::shared_ptr<platform::statsig::StatsigClient>(
            std::string clientKey, platform::statsig::StatsigUser user,
            platform::statsig::StatsigOptions options, platform::statsig::StatsigCompletion completion)>
            makeClient;

        static Environment live();
    };

    /// The old cache entry of the client in the standard user defaults, and where it moves.
    static constexpr const char* localStorageKey = "com.Statsig.InternalStore.localStorageKeyV2";
    static constexpr const char* storageProviderCacheKey = "com.statsig.cache";
    /// Set once the purge has looked at an old cache entry.
    static constexpr const char* purgeMarkerKey = "statsig_clear_20240920";

    /// Loads the persisted user and builds its client user; starts nothing.
    explicit StatsigService(Environment environment = Environment::live());
    StatsigService(const StatsigService&) = delete;
    StatsigService& operator=(const StatsigService&) = delete;

    /// The serial queue "com.veltra.chat.StatsigService" that every call into the process-wide
    /// client goes through.
    static platform::SerialQueue& queue();

    /// Stores the session the client must use. After the start it stores nothing and reports an
    /// assertion failure instead.
    void useURLSession(std::shared_ptr<platform::URLSession> session);
    /// Stores where the client keeps its cache, with a one-time move of the old cache entry
    /// there at the start; only before the start.
    void useStorageProvider(std::shared_ptr<StatsigServiceStorageProvider> storageProvider);

    /// Starts the client once per process: purge check, mark started, then the start body run
    /// synchronously on the service queue. The client's own initialisation runs on past the
    /// return, bounded by its time-out; reads answer from what it holds meanwhile. Called on the
    /// service queue itself it reports that and runs the body inline rather than wait for itself.
    void startIfNeeded();
    bool didStart() const;

    /// Replaces the current user and persists it (an absent user removes the stored fields);
    /// the client keeps its user until `updateUser`.
    void setStatsigUser(const std::optional<StatsigServiceUser>& user);
    /// Moves the client to the current user, on the service queue; throws `StatsigServiceError`
    /// with the client's message when the switch fails.
    platform::Awaitable<void> updateUser();

    /// Records an exposure of one layer parameter, on the service queue.
    void manuallyLogExposure(const platform::statsig::Layer& layer, const std::string& parameterName);
    /// Logs an event for the current user, or for `user`, on the service queue.
    void logEvent(const std::string& eventName,
                  const std::optional<std::map<std::string, std::string>>& metadata,
                  const std::optional<platform::statsig::StatsigUser>& user = std::nullopt);
    void logEvent(const std::string& eventName, const std::string& value,
                  const std::optional<std::map<std::string, std::string>>& metadata,
                  const std::optional<platform::statsig::StatsigUser>& user = std::nullopt);
    void logEvent(const std::string& eventName, double value,
                  const std::optional<std::map<std::string, std::string>>& metadata,
                  const std::optional<platform::statsig::StatsigUser>& user = std::nullopt);

    /// The process-wide client; null until the start body has made it.
    std::shared_ptr<platform::statsig::StatsigClient> client() const;
    /// The current user and the client user built from it.
    std::optional<StatsigServiceUser> serviceUser() const;
    platform::statsig::StatsigUser user() const;

    /// Client options with the production values and `settings`' endpoints; no storage provider
    /// or URL session. Per-user clients start from these too.
    static platform::statsig::StatsigOptions makeOptions(const StatsigSettings& settings,
                                                         const std::string& stableID);
    /// `makeOptions` with the live settings and the shared device id.
    static platform::statsig::StatsigOptions makeOptions();

    /// Removes the two fixed config keys from every user's entry of the client's old cache in
    /// `defaults`, then sets the marker. Without an old entry it changes nothing and leaves the
    /// marker unset. Throws when the entry is not JSON or cannot be written back.
    static void purgeProblematicDynamicConfigsIfNeeded(platform::UserDefaults& defaults,
                                                       const std::vector<std::string>& configKeys);

private:
    struct UserBundle {
        platform::statsig::StatsigUser user;
        std::optional<StatsigServiceUser> serviceUser;
    };
    using ClientPointer = std::shared_ptr<platform::statsig::StatsigClient>;

    void runStartBody(const UserBundle& bundle, std::shared_ptr<platform::URLSession> session,
                      const std::string& stableID);
    static void didStartClient(const std::weak_ptr<StatsigService>& service, const ClientPointer& client,
                               std::optional<platform::statsig::StatsigClientError> error);
    /// Runs `action` with the client on the service queue, when there is a client.
    void onClient(std::function<void(platform::statsig::StatsigClient&)> action);

    Environment environment_;
    std::optional<platform::UserDefaults> userDefaults_;
    platform::Locked<UserBundle> userBundle_;
    platform::Locked<std::shared_ptr<StatsigServiceStorageProvider>> storageProvider_;
    platform::Locked<std::shared_ptr<platform::URLSession>> urlSession_;
    platform::Locked<bool> didStart_;
    /// Made by the start body; read by every flag read.
    platform::Locked<ClientPointer> client_;
    /// Actions that wait for the client's start to complete; configured after a failed start too.
    OSAllocatedUnfairLock<ActionQueue<ClientPointer>> manualExperimentExposureQueue_;
};

/// A failed switch of the client's user.
class StatsigServiceError final : public platform::Error {
public:
    enum class Code { updateUserFailed = 0 };

    static StatsigServiceError updateUserFailed(std::string message) {
        return StatsigServiceError(Code::updateUserFailed, std::move(message));
    }

    Code errorCode() const { return code_; }
    /// The client's message.
    const std::string& message() const { return message_; }
    /// "Failed to update user data. Please try again.\nError: " and the message, localized.
    std::string description() const override;
    std::string domain() const override { return "VTRStatsig.StatsigServiceError"; }
    long code() const override { return static_cast<long>(code_); }

private:
    StatsigServiceError(Code code, std::string message) : code_(code), message_(std::move(message)) {}
    Code code_;
    std::string message_;
};

namespace Container {
/// The process-wide flag service: "statsigService", singleton scope.
const platform::Factory<StatsigService>& statsigService();
} // namespace Container

} // namespace vtr
