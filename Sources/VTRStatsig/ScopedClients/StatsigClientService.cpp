/*
 * Wraps one flag client per service object: builds its user and options, starts it, and passes
 * reads and two awaited operations on to it. Making a service has two halves, makeUnfinished and
 * then finishInitialization; a shared InitializationContext joins the second half with the
 * client's start completion, in whichever order they arrive. Reads call straight through to the
 * client, while updateUser and refreshCache wait for a completion callback and turn its error into
 * a thrown StatsigClientServiceError.
 */
#include "VTRStatsig/ScopedClients/StatsigClientService.h"

#include "VTRStatsig/ScopedClients/StatsigClientConfiguration.h"
#include "VTRStatsig/StatsigLog.h"
#include "VTRStatsig/StatsigService.h"
#include "VTRStatsig/StatsigStorageProviderAdapter.h"

#include "Platform/Concurrency/Suspension.h"

#include <utility>

namespace vtr {

namespace {

using platform::statsig::StatsigClient;
using platform::statsig::StatsigClientError;

/// Why an operation of a per-scope client failed, with the client's message.
class StatsigClientServiceError final : public platform::BridgedError {
public:
    // The position doubles as the numeric code handed to BridgedError: refreshFailed is 0 and
    // updateUserFailed is 1, so reordering the cases changes the codes.
    enum class Case { refreshFailed, updateUserFailed };

    StatsigClientServiceError(Case which, std::string message)
        : BridgedError("VTRStatsig.StatsigClientServiceError", static_cast<long>(which)), case_(which),
          message_(std::move(message)) {}

    std::string description() const override {
        return (case_ == Case::refreshFailed ? "Failed to refresh Statsig client. Error: "
                                             : "Failed to update Statsig user. Error: ") +
               message_;
    }

private:
    Case case_;
    std::string message_;
};

/// Calls `start` with a completion and waits for the client to call it (the client calls every
/// completion exactly once); returns the error it was called with.
template <typename Start>
platform::Awaitable<std::optional<StatsigClientError>> awaitCompletion(Start start) {
    // Owned jointly by this coroutine and the completion, so the slot exists for as long as either
    // of them can touch it.
    auto outcome = std::make_shared<std::optional<StatsigClientError>>();
    // The lambda is not mutable, so `start` is called as const and must allow that.
    auto park = [outcome, start = std::move(start)](const platform::Resumption& resumption) {
        start([outcome, resumption](std::optional<StatsigClientError> error) {
            *outcome = std::move(error);
            // Must come after the store above: the coroutine may continue at once, possibly on
            // another thread, and read the outcome.
            resumption.resume();
        });
    };
    co_await platform::suspend(std::move(park), nullptr);
    co_return std::move(*outcome);
}

} // namespace

/// The once-only notification of a service's creator. `service` is held weakly: the instance
/// holds the start completion that holds this context, so a strong reference would keep the
/// service alive for ever.
class StatsigClientService::InitializationContext {
public:
    explicit InitializationContext(OnInitialized onInitialized) : onInitialized_(std::move(onInitialized)) {}

    void serviceFinished(const std::shared_ptr<StatsigClientService>& service) {
        notifyIfReady([&](State& state) {
            state.service = service;
            state.hasService = true;
        });
    }

    void instanceStarted() {
        notifyIfReady([](State& state) { state.didInitialize = true; });
    }

private:
    struct State {
        std::weak_ptr<StatsigClientService> service;
        // Kept apart from `service` because an empty weak pointer cannot tell "not made yet" from
        // "already destroyed".
        bool hasService = false;
        bool didInitialize = false;
        bool didNotify = false;
    };

    /// Applies `change`, then, when both the service and the start have finished and nobody has
    /// been told yet, tells the creator, outside the lock.
    template <typename Change>
    void notifyIfReady(Change change) {
        // If the start finishes first, didInitialize is set but hasService is false, so nothing is
        // returned; the later serviceFinished then finds both set and gets the service. The
        // reverse order works the same way.
        auto service = state_.withLock([&](State& state) -> std::shared_ptr<StatsigClientService> {
            change(state);
            if (state.didNotify || !state.didInitialize || !state.hasService)
                return nullptr;
            // Set in the same critical section as the test, so two threads arriving together
            // cannot both notify.
            state.didNotify = true;
            // Gives null when the service has been destroyed meanwhile; the creator is then not
            // called.
            return state.service.lock();
        });
        if (service && onInitialized_)
            onInitialized_(std::move(service));
    }

    const OnInitialized onInitialized_;
    platform::Locked<State> state_;
};

std::shared_ptr<StatsigClientService>
StatsigClientService::make(const std::optional<StatsigServiceUser>& serviceUser,
                           std::optional<std::string> cacheKey, OnInitialized onInitialized) {
    auto service = makeUnfinished(serviceUser, std::move(cacheKey), std::move(onInitialized));
    // When the start has already completed, the creator's callback runs inside this call, before
    // `make` returns.
    service->finishInitialization();
    return service;
}

std::shared_ptr<StatsigClientService>
StatsigClientService::makeUnfinished(const std::optional<StatsigServiceUser>& serviceUser,
                                     std::optional<std::string> cacheKey, OnInitialized onInitialized) {
    // The constructor is private, which rules out std::make_shared; shared ownership must exist
    // before finishInitialization calls shared_from_this.
    std::shared_ptr<StatsigClientService> service(new StatsigClientService());
    service->context_ = std::make_shared<InitializationContext>(std::move(onInitialized));
    auto user = makeClientUser(serviceUser);
    auto options = makeOptions(cacheKey);
    // Captures the context rather than the service, so a pending start does not keep the service
    // alive.
    auto completion = [context = service->context_](std::optional<StatsigClientError> error) {
        if (error)
            statsigLog().error("Failed to start Statsig client: " + error->message(),
                               {.error = LoggedError(*error)});
        // Reached with or without an error, so a failed start still counts as finished.
        context->instanceStarted();
    };
    // A completion that runs before this store does no harm: the service is not marked as made
    // yet, so the creator cannot see it without its client.
    service->client_.store(StatsigClient::make(StatsigSettings::live().clientKey, std::move(user),
                                               std::move(options), std::move(completion)));
    return service;
}

void StatsigClientService::finishInitialization() {
    context_->serviceFinished(shared_from_this());
}

StatsigClientService::~StatsigClientService() = default;

platform::statsig::StatsigOptions
StatsigClientService::makeOptions(const std::optional<std::string>& cacheKey) {
    auto options = StatsigService::makeOptions();
    // Without a configured provider or session, the values from StatsigService::makeOptions stay
    // in place.
    if (auto provider = StatsigClientConfiguration::storageProvider())
        options.storageProvider = std::make_shared<StatsigStorageProviderAdapter>(std::move(provider));
    if (auto session = StatsigClientConfiguration::urlSession())
        options.urlSession = std::move(session);
    options.storageType = platform::statsig::StorageType::multiFile;
    if (cacheKey) {
        // Holds its own copy of the cache key because the function outlives the argument. With
        // proposed key "p", cache key "u1.a1" and user "u1" the entry is "p::u1.a1::u1"; without a
        // user id it ends in "unknown_user".
        options.customCacheKey = [cacheKey = *cacheKey](const std::string& proposedKey,
                                                        const platform::statsig::StatsigUser& user) {
            return proposedKey + "::" + cacheKey + "::" + user.userID.value_or("unknown_user");
        };
    }
    return options;
}

platform::Awaitable<void>
StatsigClientService::updateUser(const std::optional<StatsigServiceUser>& serviceUser) {
    // Built before the wait, so the reference argument is not read after the coroutine suspends.
    auto user = makeClientUser(serviceUser);
    // This copy of the pointer keeps the client alive during the wait without holding the lock.
    auto client = instance();
    // Named, not a temporary: g++ 12 can destroy temporaries of a co_await expression twice.
    auto start = [client, user = std::move(user)](auto completion) {
        client->updateUser(user, std::move(completion));
    };
    auto error = co_await awaitCompletion(std::move(start));
    // A switch superseded by a later one is not a failure: the later switch carries on.
    if (error && !error->isCancellation())
        throw StatsigClientServiceError(StatsigClientServiceError::Case::updateUserFailed, error->message());
}

platform::Awaitable<void> StatsigClientService::refreshCache() {
    auto client = instance();
    auto start = [client](auto completion) { client->refreshCache(std::move(completion)); };
    auto error = co_await awaitCompletion(std::move(start));
    // Unlike in updateUser, a cancellation is thrown as a failure too.
    if (error)
        throw StatsigClientServiceError(StatsigClientServiceError::Case::refreshFailed, error->message());
}

// In this and the other reads, the temporary pointer from instance() keeps the client alive until
// the call returns.
bool StatsigClientService::checkGate(const std::string& name) {
    return instance()->checkGate(name);
}

bool StatsigClientService::checkGateWithoutLoggingExposure(const std::string& name) {
    return instance()->checkGateWithExposureLoggingDisabled(name);
}

platform::statsig::DynamicConfig StatsigClientService::getDynamicConfig(const std::string& name) {
    return instance()->getDynamicConfig(name);
}

platform::statsig::DynamicConfig StatsigClientService::getExperiment(const std::string& name) {
    return instance()->getExperiment(name);
}

platform::statsig::DynamicConfig
StatsigClientService::getExperimentWithExposureLoggingDisabled(const std::string& name) {
    return instance()->getExperimentWithExposureLoggingDisabled(name);
}

platform::statsig::Layer StatsigClientService::getLayer(const std::string& name) {
    return instance()->getLayer(name);
}

platform::statsig::Layer StatsigClientService::getLayerWithExposureLoggingDisabled(const std::string& name) {
    return instance()->getLayerWithExposureLoggingDisabled(name);
}

} // namespace vtr
