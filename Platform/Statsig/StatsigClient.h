#pragma once

#include "Platform/Coding/Value.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Statsig/EvaluatedValues.h"
#include "Platform/Statsig/StatsigOptions.h"
#include "Platform/Statsig/StatsigUser.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::statsig {

/// Why an operation of the client completed without fresh values.
class StatsigClientError final : public Error {
public:
    enum class Code {
        /// No answer within the options' `initTimeout`; the request goes on in the background.
        initializationTimedOut = 1,
        /// The request could not be made or the server answered with a status other than 2xx.
        requestFailed,
        /// The answer was not the expected JSON.
        badResponse,
        /// A later `updateUser` superseded this one; its user's values are never applied. The
        /// message contains "cancelled".
        cancelled,
        /// The client has no base URL to fetch from.
        notConfigured,
    };

    StatsigClientError(Code code, std::string message) : code_(code), message_(std::move(message)) {}

    Code errorCode() const { return code_; }
    const std::string& message() const { return message_; }
    bool isCancellation() const { return code_ == Code::cancelled; }

    std::string description() const override { return message_; }
    std::string domain() const override { return "StatsigClientError"; }
    long code() const override { return static_cast<long>(code_); }

private:
    Code code_;
    std::string message_;
};

/// Called once with nothing on success or with the error, on the client's own queue.
using StatsigCompletion = std::function<void(std::optional<StatsigClientError>)>;

/// The feature-flag client: one user's gates, dynamic configs, experiments and layers, fetched
/// from the flag server with POST `/v1/initialize`, cached per user in the options' storage,
/// and events and exposures sent in ordered batches with POST `/v1/rgstr` (docs/flag-protocol.md).
///
/// Usage: make one instance per user scope (they are independent: own user, own cache key, own
/// timers) and keep it in a `shared_ptr`:
///
///     auto client = StatsigClient::make(clientKey, user, options, [](auto error) { ... });
///     if (client->checkGate("new_ui")) ...
///     auto limit = client->getDynamicConfig("limits").getValue<std::int64_t>("max", 10);
///     client->updateUser(otherUser, [](auto error) { if (error && error->isCancellation()) ... });
///     client->logEvent("opened", coding::Object{{"from", "menu"}});
///
/// `make` reads the cache, returns at once and starts the first fetch; the completion comes later, once.
/// Reads never block and never fail: they answer from the values held (the server's last answer, the cache of
/// an earlier run meanwhile, or defaults). Every method is safe from any thread; completions run on the
/// client's serial queue and may call the client. Dropping the last reference cancels the timers and requests
/// in flight; queued events are sent first only through `flush`.
class StatsigClient {
public:
    static std::shared_ptr<StatsigClient> make(std::string clientKey, StatsigUser user,
                                               StatsigOptions options, StatsigCompletion completion = {});
    ~StatsigClient();
    StatsigClient(const StatsigClient&) = delete;
    StatsigClient& operator=(const StatsigClient&) = delete;

    /// A gate's value, false when unknown; the first records a gate exposure.
    bool checkGate(const std::string& gateName);
    bool checkGateWithExposureLoggingDisabled(const std::string& gateName);

    /// A dynamic config, recording a config exposure; empty when unknown.
    DynamicConfig getDynamicConfig(const std::string& configName);
    /// An experiment (a dynamic config with a group): every read gives the current answer's
    /// value, none is kept from earlier answers.
    DynamicConfig getExperiment(const std::string& experimentName);
    DynamicConfig getExperimentWithExposureLoggingDisabled(const std::string& experimentName);
    /// A layer; reading its parameters records exposures (see `Layer`).
    Layer getLayer(const std::string& layerName);
    Layer getLayerWithExposureLoggingDisabled(const std::string& layerName);

    /// Switches to `user`: reads answer from that user's cache at once, then fetches. An update
    /// still running completes with a `cancelled` error. The completion is called once.
    void updateUser(StatsigUser user, StatsigCompletion completion = {});
    /// Fetches the current user's values again.
    void refreshCache(StatsigCompletion completion = {});
    /// The user the client evaluates for.
    StatsigUser currentUser() const;

    /// Queues an event for the current user or for `user`.
    void logEvent(const std::string& eventName, coding::Object metadata = {},
                  std::optional<StatsigUser> user = std::nullopt);
    void logEvent(const std::string& eventName, const std::string& value, coding::Object metadata = {},
                  std::optional<StatsigUser> user = std::nullopt);
    void logEvent(const std::string& eventName, double value, coding::Object metadata = {},
                  std::optional<StatsigUser> user = std::nullopt);
    /// Records an exposure of one parameter of `layer`, flagged as manual.
    void manuallyLogLayerParameterExposure(const Layer& layer, const std::string& parameterName);
    /// Sends every queued event now; `done` runs on the client's queue once the batch went out
    /// (or failed and stays queued).
    void flush(std::function<void()> done = {});

    /// The client's metadata.
    StatsigMetadata metadata() const;

private:
    explicit StatsigClient(std::shared_ptr<detail::ClientCore> core);
    std::shared_ptr<detail::ClientCore> core_;
};

} // namespace platform::statsig
